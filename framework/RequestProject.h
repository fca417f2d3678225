#pragma once
// The project the request served on the calling thread was asked in: the project the front
// end has open, as every request names it ("projectName" of its base fields). The framework
// binds it around each handler; code that needs to know which file a rank id means in that
// project reads it here rather than having it threaded through every call. Work on other
// threads is bound to no project unless it is bound there: the fan-outs of common/WorkerThreads.h
// and the background reads carry the binding of the thread that started them.
//
//   RequestProject::Scope project(ProjectName(request->projectName));   // what RunHandler does
//   RequestProject::Current()      // -> ProjectName("cur") on that thread, ProjectName() elsewhere

#include "common/RankIds.h"

namespace Vorn {

class RequestProject {
public:
    // Empty outside a request, and for a request that names no project.
    static const Module::ProjectName& Current();

    // Binds the calling thread to `project` for the scope; the earlier binding comes back afterwards.
    class Scope {
    public:
        explicit Scope(Module::ProjectName project);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Module::ProjectName previous;
    };
};

}  // namespace Vorn

#pragma once
// The project the request served on the calling thread was asked in: the project the front
// end has open, as every request names it ("projectName" of its base fields). The framework
// binds it around each handler; code that needs to know which file a rank id means in that
// project reads it here rather than having it threaded through every call. Work on other
// threads is bound to no project: background reads carry the project they read for themselves.
//
//   RequestProject::Scope project(request->projectName);   // what RunHandler does
//   RequestProject::Current()                               // -> "cur" on that thread, "" elsewhere

#include <string>

namespace Vorn {

class RequestProject {
public:
    // Empty outside a request, and for a request that names no project.
    static const std::string& Current();

    // Binds the calling thread to `project` for the scope; the earlier binding comes back afterwards.
    class Scope {
    public:
        explicit Scope(std::string project);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::string previous;
    };
};

}  // namespace Vorn

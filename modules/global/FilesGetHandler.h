#pragma once
// "files/get": one level of a folder for the front end's file dialog (see FolderListing.h).
// Always answered as a success; what could not be listed shows as empty lists and "exist".

#include "modules/global/GlobalHandler.h"

namespace Vorn::Module::Global {

class FilesGetHandler : public GlobalHandler {
public:
    bool HandleRequest(std::unique_ptr<Protocol::Request>& request) override;
};

}  // namespace Vorn::Module::Global

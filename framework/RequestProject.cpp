#include "framework/RequestProject.h"

#include <utility>

namespace Vorn {

namespace {

thread_local std::string currentProject;

}  // namespace

const std::string& RequestProject::Current()
{
    return currentProject;
}

RequestProject::Scope::Scope(std::string project) : previous(std::exchange(currentProject, std::move(project))) {}

RequestProject::Scope::~Scope()
{
    currentProject = std::move(previous);
}

}  // namespace Vorn

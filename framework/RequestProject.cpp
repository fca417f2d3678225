/*
 * Keeps one project name per thread; a Scope swaps its own in and later restores the earlier one,
 * so nested scopes unwind correctly.
 */
#include "framework/RequestProject.h"

#include <utility>

namespace Vorn {

namespace {

thread_local Module::ProjectName currentProject;

}  // namespace

const Module::ProjectName& RequestProject::Current()
{
    return currentProject;
}

RequestProject::Scope::Scope(Module::ProjectName project) : previous(std::exchange(currentProject, std::move(project))) {}

RequestProject::Scope::~Scope()
{
    currentProject = std::move(previous);
}

}  // namespace Vorn

#pragma once
// A fresh private folder, removed with everything in it at the end of the scope.

#include <filesystem>
#include <string>

namespace Vorn::Test {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "pendrask-test");
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& Path() const { return root; }
    std::filesystem::path operator/(const std::string& relative) const { return root / relative; }

private:
    std::filesystem::path root;
};

}  // namespace Vorn::Test

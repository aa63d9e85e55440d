// Scratch directories made fresh for a test, so that two runs side by side never write the same file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace scratch {

// The names of the files in the directory `path`, sorted.
inline std::vector<std::string> FileNames(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh directory under the test's temp path, removed when it goes.
class Dir {
public:
    Dir()
    {
        std::string pattern = testing::TempDir() + "nimbra-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        const char* made = mkdtemp(buf.data());
        EXPECT_NE(made, nullptr);
        path_ = made ? made : pattern;
    }
    ~Dir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;

    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }
    // The names of the files in the directory, sorted.
    std::vector<std::string> Files() const { return FileNames(path_); }

private:
    std::string path_;
};

// The scratch directory of this run of the test program, made when first asked for and removed when
// the run ends.
inline const Dir& RunDir()
{
    static const Dir dir;
    return dir;
}

// Writes `bytes` as `name` in the run's scratch directory; its path.
inline std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = RunDir() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

} // namespace scratch

// Files on a machine's drive C:, written and read by tests as an installer or a user would put
// them there (the drive is a host folder).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/win32/Drive.h"

namespace drivefiles {

inline std::string HostPath(const std::string& windowsPath)
{
    std::string host;
    EXPECT_TRUE(platform::win32::HostPathOf(windowsPath, &host)) << windowsPath;
    return host;
}

inline void WriteFile(const std::string& windowsPath, const std::string& content)
{
    const std::filesystem::path host = HostPath(windowsPath);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << content;
}

inline std::string ReadFile(const std::string& windowsPath)
{
    std::ifstream in(HostPath(windowsPath), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool Exists(const std::string& windowsPath) { return std::filesystem::exists(HostPath(windowsPath)); }

inline void RemoveFile(const std::string& windowsPath) { std::filesystem::remove(HostPath(windowsPath)); }

}  // namespace drivefiles

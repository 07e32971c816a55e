// What the package tests share: the Debian package cpack makes of this
// very build.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/run_program.h"

// Runs cpack -G DEB into the folder out; the .deb's path, or "" (with a
// failure recorded) when none was made.
inline std::string build_deb(const std::string& out) {
    ProgramResult pack = run_program({CPACK_COMMAND, "-G", "DEB", "-B", out, "--config",
                                      KELVER_BUILD_DIR "/CPackConfig.cmake"}, "");
    EXPECT_EQ(pack.status, 0) << pack.out << pack.err;
    std::string deb;
    if (std::filesystem::is_directory(out))
        for (const auto& entry : std::filesystem::directory_iterator(out))
            if (entry.path().extension() == ".deb") deb = entry.path().string();
    EXPECT_FALSE(deb.empty()) << "no package in " << out;
    return deb;
}

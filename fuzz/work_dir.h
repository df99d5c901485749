#pragma once
// A private temporary folder per fuzzer process (named by the first call): the readers under test
// take files, not buffers.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <stdlib.h>

inline const std::filesystem::path& fuzz_work_dir(const char* name) {
    static const std::filesystem::path dir = [name] {
        std::string t = (std::filesystem::temp_directory_path() / (std::string("fuzz-") + name + "-XXXXXX")).string();
        if (!::mkdtemp(t.data())) std::abort();
        return std::filesystem::path(t);
    }();
    return dir;
}

// COPY_KAT of many small files into an empty folder and into a folder that already holds as many
// files of other names: a copy must cost the same whatever the destination folder holds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/files/files.h"
#include "testkit/company/sandbox.h"

namespace {

double seconds_of_copy(int files, bool full) {
    qrv::testkit::company::Sandbox b;
    for (int i = 0; i < files; ++i) b.put("src/f" + std::to_string(i) + ".txt", "x");
    if (full)
        for (int i = 0; i < files; ++i) b.put("dst/other" + std::to_string(i) + ".txt", "y");
    else
        b.put("dst/.keep", "");
    const auto start = std::chrono::steady_clock::now();
    qrv::lib::COPY_KAT(b.session, b.win("src/"), std::string_view(b.win("dst/")));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!b.has("dst/f" + std::to_string(files - 1) + ".txt")) std::fprintf(stderr, "copy incomplete\n");
    return took.count();
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 4000;
    const double empty = seconds_of_copy(files, false);
    const double full = seconds_of_copy(files, true);
    std::printf("COPY_KAT of %d files: into an empty folder %.3f s, into a full one %.3f s (ratio %.2f)\n", files,
                empty, full, full / empty);
}

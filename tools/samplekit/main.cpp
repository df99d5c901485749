// samplekit DIR [--companies N] [--records N] [--seed N] [--db-version V] [--program-version V]
//   writes an installation kit (DIR/kit), an installed program (DIR/program) and its database
//   (DIR/baza) side by side, and prints the three folders and the command that starts the
//   installer on them
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "installer/program_steps.h"
#include "testkit/sample/sample.h"

namespace {

// The installer of the same build, when it has been built; else its bare name.
std::string installer() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto p = self.parent_path().parent_path().parent_path() / "src/installer/app/qrv-install";
        if (std::filesystem::exists(p, ec)) return p.string();
    }
    return "qrv-install";
}

int usage() {
    std::fputs("usage: samplekit DIR [--companies N] [--records N] [--seed N] [--db-version V]"
               " [--program-version V]\n",
               stderr);
    return 2;
}

bool number(const char* text, long max, long& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (!*text || *end || v < 0 || v > max) return false;
    out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace qrv::testkit;
    sample::SampleOptions o;
    o.kit_templates = qrv::installer::kit_templates();
    std::filesystem::path dir;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const bool has_value = i + 1 < argc;
        long n = 0;
        if (a == "--companies" && has_value && number(argv[i + 1], 9999, n)) o.companies = static_cast<int>(n), ++i;
        else if (a == "--records" && has_value && number(argv[i + 1], 100000, n)) o.records = static_cast<int>(n), ++i;
        else if (a == "--seed" && has_value && number(argv[i + 1], 0xffffffffL, n)) o.seed = static_cast<std::uint32_t>(n), ++i;
        else if (a == "--db-version" && has_value && std::string_view(argv[i + 1]).size() == 10) o.db_version = argv[++i];
        else if (a == "--program-version" && has_value && std::string_view(argv[i + 1]).size() == 9)
            o.program_version = argv[++i];
        else if (!a.starts_with("--") && dir.empty()) dir = a;
        else return usage();
    }
    if (dir.empty()) return usage();
    try {
        std::filesystem::create_directories(dir);
        if (!std::filesystem::is_empty(dir)) {
            std::fprintf(stderr, "samplekit: %s is not empty\n", dir.c_str());
            return 1;
        }
        const auto s = sample::make_sample(std::filesystem::absolute(dir), o);
        std::printf("kit:      %s\n", s.kit.c_str());
        std::printf("program:  %s  (%s)\n", s.program.c_str(), s.program_win.c_str());
        std::printf("database: %s  (%s)\n", s.database.c_str(), s.database_win.c_str());
        std::printf("start the installer there with:\n  cd '%s' && QRV_DRIVES='%s' '%s' %s %s %s\n",
                    s.kit.c_str(), s.drives.c_str(), installer().c_str(), std::string(schema::kNewestProgram).c_str(),
                    std::string(schema::kNewestDb).c_str(), o.year.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "samplekit: %s\n", e.what());
        return 1;
    }
    return 0;
}

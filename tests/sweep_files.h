#pragma once
// A targeted sweep: QRV_SWEEP_FILES names files, several separated by commas ("pit_zap.dbf",
// "public/pit_zap.dbf", "firma3/*"), and a sweep that lists its points with their files takes
// every point on one of them, in place of its spread. A name matches a point whose path ends with
// it (after a "/" or as the whole path), without regard to case; "*" stands for any text.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace qrv::sweep_files {

inline std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '\\') c = '/';
    }
    return out;
}

// The names QRV_SWEEP_FILES gives, lower case with "/" for "\"; none when it is not set.
inline std::vector<std::string> named() {
    std::vector<std::string> out;
    const char* env = std::getenv("QRV_SWEEP_FILES");
    if (env == nullptr) return out;
    const std::string all = lowered(env);
    for (std::size_t at = 0; at <= all.size();) {
        std::size_t end = all.find(',', at);
        if (end == std::string::npos) end = all.size();
        std::string name = all.substr(at, end - at);
        while (!name.empty() && name.front() == ' ') name.erase(0, 1);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (!name.empty()) out.push_back(name);
        at = end + 1;
    }
    return out;
}

// Whether a sweep is to take the named files' points rather than its spread.
inline bool targeted() { return !named().empty(); }

inline bool wild_match(std::string_view text, std::string_view pattern) {
    if (pattern.empty()) return text.empty();
    if (pattern.front() == '*') {
        for (std::size_t i = 0; i <= text.size(); ++i)
            if (wild_match(text.substr(i), pattern.substr(1))) return true;
        return false;
    }
    return !text.empty() && text.front() == pattern.front() && wild_match(text.substr(1), pattern.substr(1));
}

// Whether a point on this path (any form: "baza/public/pit_zap.dbf", "C:\baza\PIT_ZAP.DBF", a
// sweep's "write baza/public/pit_zap.dbf") lies on a named file.
inline bool on_named_file(std::string_view path) {
    const std::string p = lowered(path);
    for (const std::string& name : named())
        if (wild_match(p, name) || wild_match(p, "*/" + name) || wild_match(p, "* " + name)) return true;
    return false;
}

// The points (counted from 1) on a named file, of a sweep whose points lie on these paths.
inline std::vector<long> on_named_files(const std::vector<std::string>& paths) {
    std::vector<long> out;
    for (std::size_t i = 0; i < paths.size(); ++i)
        if (on_named_file(paths[i])) out.push_back(static_cast<long>(i) + 1);
    return out;
}

}  // namespace qrv::sweep_files

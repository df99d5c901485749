#pragma once
// lnkinfo (liblnk-utils), a reader of shortcut files we did not write, for tests of the files we do.
#include <cstdio>
#include <map>
#include <string>

namespace qrv::testing_lnk {

// What lnkinfo shows of a link, by its labels ("Local path", "Working directory", "Command line
// arguments", "Description", "Icon location"), in UTF-8; a label it does not show is missing. The
// whole report is under "".
inline std::map<std::string, std::string> lnkinfo(const std::string& host_file) {
    std::string report;
    const std::string cmd = "LC_ALL=C.UTF-8 lnkinfo '" + host_file + "' 2>&1";
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) report.append(buf, n);
        ::pclose(p);
    }
    std::map<std::string, std::string> out{{"", report}};
    for (std::size_t at = 0; at < report.size();) {
        std::size_t end = report.find('\n', at);
        if (end == std::string::npos) end = report.size();
        const std::string line = report.substr(at, end - at);
        at = end + 1;
        const std::size_t start = line.find_first_not_of(" \t");
        const std::size_t colon = line.find(':');
        if (start == std::string::npos || colon == std::string::npos || colon < start) continue;
        const std::size_t label_end = line.find_last_not_of(" \t", colon - 1);
        // lnkinfo puts one blank after the colon; a value's own leading blanks follow it.
        out.emplace(line.substr(start, label_end + 1 - start), colon + 2 <= line.size() ? line.substr(colon + 2) : "");
    }
    return out;
}

}  // namespace qrv::testing_lnk

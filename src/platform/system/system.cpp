#include "platform/system/system.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/text/codepage.h"
#include "platform/text/plain.h"

extern char** environ;

namespace qrv::sys {

namespace {

constexpr std::size_t kMaxComputerName = 15;

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (text::ascii_upper(a[i]) != text::ascii_upper(b[i])) return false;
    return true;
}

}  // namespace

std::string computer_name_from_host(std::string_view host_name) {
    std::string name = text::utf8_to_cp1250(host_name.substr(0, host_name.find('.')));
    if (name.size() > kMaxComputerName) name.resize(kMaxComputerName);
    for (auto& c : name) c = text::ascii_upper(c);
    return name;
}

std::string computer_name() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return computer_name_from_host(buf);
}

std::optional<std::string> getenv_ansi(std::string_view name) {
    const std::string wanted = text::cp1250_to_utf8(name.substr(0, name.find('\0')));
    if (wanted.empty() || wanted.find('=') != std::string::npos) return std::nullopt;
    if (const char* v = std::getenv(wanted.c_str())) return text::utf8_to_cp1250(v);
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::size_t eq = entry.find('=');
        if (eq != std::string_view::npos && same_name(entry.substr(0, eq), wanted))
            return text::utf8_to_cp1250(entry.substr(eq + 1));
    }
    return std::nullopt;
}

}  // namespace qrv::sys

#pragma once
// What the walks over the registry work share: the office's registry store beside its folders,
// another program of the office that keeps a value of its own there, and the store's values as its
// file writes them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "lib/registry/xbpreg.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "testkit/installation/state.h"
#include "tests/installer/installation_sweep.h"

namespace qrv::installer::registry_walks {

inline const char* const kOfficeKey = "HKEY_CURRENT_USER\\Software\\Biuro";
inline const char* const kOfficeValue = "registry [HKEY_CURRENT_USER\\Software\\Biuro] \"Drukarka\"";

inline std::string store_file(const sweep::Office& o) { return o.box.registry->file().string(); }

inline std::string bytes_of(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Another program of the office keeps a value of its own in the store, between two runs.
inline void office_writes_its_value(const sweep::Office& o) {
    reg::Registry other(store_file(o));
    XbpReg(rt::Value(std::string(kOfficeKey)), rt::Value(true), {}, &other)
        .SetValue("Drukarka", rt::Value("HP LaserJet"));
}

// The values the store holds, as its file writes them, but the installation's date and time.
inline testkit::installation::State registry_of(const sweep::Office& o) {
    testkit::installation::State out;
    for (const auto& [key, value] : o.state())
        if (key.starts_with("registry ") && !key.ends_with("\"Data_instalacji\"") && !key.ends_with("\"InstallDate\""))
            out[key] = value;
    return out;
}

// Arms a fault in the office for the run about to start (store: the store's file).
using Arm = std::function<void(const sweep::Office& o, const std::string& store)>;

// The first change of this kind (its label) on a file whose path ends with `file` met with `fault`.
inline Arm at_first(const char* label, std::string file, std::function<void()> fault) {
    return [label, file, fault](const sweep::Office&, const std::string&) {
        fs::set_change_hook(
            [label, file, fault, armed = false](fs::Op, const char* seen, const std::string& host) mutable {
                if (armed || std::string(seen) != label || !host.ends_with(file)) return;
                armed = true;
                fault();
            });
    };
}
inline std::function<void()> refused(int code) {
    return [code] { fs::refuse_for_good(fs::Op::Change, 1, code); };
}
inline std::function<void()> answered_with_nothing() {
    return [] { fs::zero_write(fs::Op::Change, 1); };
}

// The store's work file beside it, named after the process that writes it.
inline const std::string kWorkSuffix = ".tmp" + std::to_string(::getpid());
inline const std::string kWorkFile = "registry.reg" + kWorkSuffix;

struct Fault {
    const char* what;
    Arm arm;
    int code;
};

inline const Fault kStoreFaults[] = {
    {"a write refused", at_first("write", kWorkFile, refused(EIO)), EIO},
    {"a full disk", at_first("create", kWorkFile, refused(ENOSPC)), ENOSPC},
    {"a write answered with nothing", at_first("write", kWorkFile, answered_with_nothing()), EIO},
    {"a folder the office's user may read but not write",
     [](const sweep::Office&, const std::string& store) { fs::refuse_changes_to(store + kWorkSuffix, EACCES); },
     EACCES},
    {"its lock refused",
     [](const sweep::Office&, const std::string& store) {
         fs::set_access_hook(
             [lock = store + ".lock", armed = false](fs::Op op, const char*, const std::string& host) mutable {
                 if (armed || op != fs::Op::Lock || host != lock) return;
                 armed = true;
                 fs::refuse_for_good(fs::Op::Lock, 1, EIO);
             });
     },
     EIO},
};

inline void expect_success(const sweep::Road& road, const sweep::Ending& e) {
    EXPECT_TRUE(sweep::success(road, e.title(), e.text())) << e.title() << ": " << e.text() << e.thrown;
}

}  // namespace qrv::installer::registry_walks

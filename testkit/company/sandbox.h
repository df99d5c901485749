#pragma once
// A run over a temporary folder: drive C and the kit folder ".\" are fresh folders, pauses are
// recorded instead of slept, and host files can be written and read directly to set up a case and
// check its outcome. Every service of the session is the sandbox's own: a registry store in the
// temporary folder (never the user's), a message box and a tone that record, an event queue that
// holds what the test puts into it.
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/message_box.h"
#include "lib/engine/session.h"
#include "platform/fs/file_handle.h"
#include "platform/fs/fs.h"
#include "platform/registry/registry.h"
#include "platform/runtime/event_pump.h"
#include "platform/runtime/settings.h"
#include "testkit/tables/tables.h"

namespace qrv::testkit::company {

// An event queue for tests: hands out the queued events in order, then none; records every
// fetch's time-out and every event dispatched.
class QueuedPump : public rt::EventPump {
public:
    std::deque<rt::Event> queue;
    std::vector<int> timeouts;
    std::vector<rt::Event> dispatched;

    rt::Event next(int timeout_hundredths) override;
    void dispatch(const rt::Event& e) override { dispatched.push_back(e); }
};

class Sandbox {
public:
    Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // Host path of a path relative to drive C ("a/b.dbf"); "" is the drive's root.
    std::filesystem::path host(std::string_view rel = "") const;
    // Windows form of the same: "C:\" + rel with "/" turned into "\".
    static std::string win(std::string_view rel = "");

    // Writes (creating the folders on the way) or reads a host file under drive C.
    void put(std::string_view rel, std::string_view bytes) const;
    std::optional<std::string> get(std::string_view rel) const;
    bool has(std::string_view rel) const;
    void make_read_only(std::string_view rel) const;

    tables::TempDir dir;
    fs::FileSystem files;
    rt::ManualClock clock;
    rt::RecordingPauser pauser{&clock};
    // The table engine's own short waits for a table another open holds (io::lock_in_use_byte):
    // recorded apart from the run's pauses, and not slept either.
    rt::RecordingPauser in_use_pauser;
    io::InUsePauser in_use_waits{in_use_pauser};
    rt::RecordingTone tone;
    RecordingMessageBox message_box;
    QueuedPump events;
    // The store lives in the temporary folder; its computer name is "SANDBOX"; its pauses between
    // attempts at a refused read are the run's.
    std::unique_ptr<reg::Registry> registry;
    Session session;
};

// The names of the plain files in a host folder; none when it is missing.
std::set<std::string> file_names(const std::filesystem::path& dir);

// Every file and folder under a host folder, by its path below it (a folder's ends in "/"), with what
// each file holds; empty when the folder is missing.
std::map<std::string, std::string> folder_contents(const std::filesystem::path& root);

// A character field's value: the text padded with blanks to the field's width.
rt::Value padded(std::string_view text, std::size_t width);

// Everything a table holds, deleted records and memo texts included, in natural order.
struct Snapshot {
    table::Structure structure;
    struct Record {
        std::vector<rt::Value> values;
        bool deleted = false;
        bool operator==(const Record&) const = default;
    };
    std::vector<Record> records;
    bool operator==(const Snapshot&) const = default;
};
Snapshot snapshot(const std::filesystem::path& dbf);

// The tags of a CDX file in creation order: name (as stored, upper case) and key expression.
std::vector<std::pair<std::string, std::string>> cdx_tags(const std::filesystem::path& cdx);

}  // namespace qrv::testkit::company

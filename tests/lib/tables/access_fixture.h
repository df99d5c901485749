#pragma once
// A run over a temporary drive C: a session whose file system maps "C:\" to a fresh folder, with
// two small tables in it and a one-tag CDX beside the first.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/engine/session.h"
#include "lib/tables/table_access.h"
#include "platform/fs/file_handle.h"
#include "platform/fs/fs.h"
#include "platform/text/codepage.h"
#include "testkit/tables/tables.h"

namespace qrv::testing_support {

namespace tk = qrv::testkit::tables;

class AccessFixture : public ::testing::Test {
protected:
    tk::TempDir dir;
    fs::FileSystem files{fs::DriveMap{{'C', dir.path().string()}}, dir.path().string()};
    Session s;
    // The table engine's short waits for a table another open holds: recorded, not slept.
    rt::RecordingPauser in_use_pauser;
    io::InUsePauser in_use_waits{in_use_pauser};
    const std::string folder = "C:\\";

    AccessFixture() { s.files = &files; }

    // wersja: NAZWA "c", "a", "b" with the tag NAZWA in wersja.cdx; inna: "x", "y".
    void SetUp() override {
        auto schema = tk::schema("NAZWA C 5");
        tk::make_table(dir.path(), "wersja.dbf", schema, {{"c"}, {"a"}, {"b"}});
        tk::make_table(dir.path(), "inna.dbf", schema, {{"x"}, {"y"}});
        rt::Settings settings;
        table::Workspace ws(settings);
        ws.use(dir / "wersja.dbf", "t").ord_create(dir / "wersja.cdx", "NAZWA", "NAZWA");
        ws.close_all();
    }

    std::string current_alias() {
        table::WorkArea* a = s.workspace.current();
        return a ? text::upper852(a->alias()) : "";
    }
    std::string current_name() {
        table::WorkArea* a = s.workspace.current();
        return a ? a->value("NAZWA").str() : "";
    }
};

}  // namespace qrv::testing_support

#pragma once
// What an installation leaves, as the office and its books see it, read from the disk after a run:
// every table's structure and records (deleted marks and memo texts included), every index tag
// with its keys in order, every other file's bytes, the ZIP copy's entries, the shortcuts as the
// shell reads them and the user's registry values. Two states are compared item by item, so that
// a sweep can say exactly what a stopped or refused run left otherwise than an undisturbed one.
//
//   const State want = capture({{"program", dir / "nowy"}, {"baza", dir / "nbaza"}}, registry_file);
//   for (const auto& d : differences(capture(...), want)) ...
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qrv::testkit::installation {

// A folder whose contents are captured, under the name its items carry ("baza/str/euro.dbf").
struct Root {
    std::string name;
    std::filesystem::path host;
};

// Items by key, each with what it holds as text. Keys:
//   "<root>/<path>/"             a folder
//   "<root>/<path>"              any other file: its bytes
//   "<root>/<t>.dbf"             a table's structure ("unreadable: …" when the engine cannot open it)
//   "<root>/<t>.dbf #<n>"        its record n: the deletion mark and every field
//   "<root>/<t>.fpt"             a memo file: only that it is there (its texts are in the records)
//   "<root>/<i>.cdx <TAG>"       a tag: its expression, FOR condition, type and every key with its record
//   "<root>/<z>.zip"             a ZIP archive: each entry's name, size and CRC (not its time)
//   "<root>/<l>.lnk"             a shortcut: target, working folder, arguments, description
//   "registry <key> <value>"     a registry value as the store file writes it
using State = std::map<std::string, std::string>;

// Reads every root (a root that is missing contributes nothing) and the registry store file (none
// when it is missing); the store file, when it lies in a root, by its values alone.
State capture(const std::vector<Root>& roots, const std::filesystem::path& registry_file);

// What two undisturbed runs leave differently (the times they stamp and the durations they
// measure): the table fields whose values differ in any record, and the other items that differ.
struct VolatileField {
    std::string table;  // the table's key, "baza/public/pub_dat.dbf"
    std::string field;  // upper case
    bool operator==(const VolatileField&) const = default;
};
struct Volatile {
    std::vector<VolatileField> fields;
    std::set<std::string> items;
};
Volatile volatile_between(const State& a, const State& b);
// The state without them: those fields left out of every record of their table, those items gone.
State without(State s, const Volatile& v);

// What differs between two states, one line for each item: "missing <key>", "left over <key>" or
// "differs <key>: <what>" (for a record, the fields that differ with both values). Items for which
// `excused` says true are passed over.
std::vector<std::string> differences(const State& got, const State& want,
                                     const std::function<bool(const std::string& key)>& excused = nullptr);

// The keys of the items that differ (present in either state but not alike in both).
std::vector<std::string> differing_keys(const State& a, const State& b);

}  // namespace qrv::testkit::installation

/*
 * Builds the on-disk tables that the upgrade tests run against: a kit folder, a database folder
 * and per-company folders. The database folder holds a version record, an install list, templates,
 * the catalogue's shared tables and the payment tables. It also supplies a 40-step company chain.
 * Each step skips itself when the given version already reaches its number; otherwise it records
 * the call in one shared static list, does table work on "dane.dbf" for four numbers, and stamps
 * "wersja.dbf". field_of and version_of read values back from the first record of a table.
 */
#include "database_fixture.h"

#include <array>
#include <cctype>
#include <stdexcept>
#include <filesystem>
#include <utility>

#include "lib/files/files.h"
#include "lib/files/table_swap.h"
#include "lib/tables/fields.h"
#include "lib/tables/indexon.h"
#include "lib/tables/table_access.h"
#include "platform/runtime/error.h"
#include "testkit/company/company.h"
#include "testkit/schema/schema.h"
#include "testkit/tables/tables.h"
#include "upgrade/shared_indexes.h"

namespace qrv::upgrade::fixture {
namespace {

using testkit::company::Sandbox;
using testkit::tables::make_table;
using testkit::tables::schema;
namespace stdfs = std::filesystem;

const char* kVersionRecord = "BAZA C 10; QRV C 9; OK C 1; ROK C 4";
const char* kCompanyVersion = "BAZA C 10; NR N 5 2; WARIANT C 3";
const char* kDane = "NAZWA C 12; KWOTA N 10 2; OPIS M";
const char* kDaneTemplate = "NAZWA C 12; KWOTA N 12 2; OPIS M; NOWE N 3; DODANE C 4";

const char* kFpit = "LPP C 10; PIT C 4; NRFIR C 4; RMC C 6; KW_ZAP N 12 2; KW_ODSETEK N 12 2";
const char* kWpit = "LPP C 10; PIT C 4; LPP_O C 10; RMC C 6; KW_ZAP N 12 2; KW_ODS N 12 2";
const char* kPitZap = "LPP C 10; LPP_W C 10; LPP_F C 10; DATA_Z D; NRFIR C 4; LPP_O C 10; KWOTA_GL N 12 2; ODSETKI N 12 2";
const char* kWf = "LPP C 10; LPP_O C 10; NRFIR C 4";

constexpr std::array<const char*, 40> kNumbers{
    "001", "003", "005", "006", "007", "012", "013", "015", "016", "017", "018", "023", "024", "025",
    "027", "029", "030", "033", "034", "037", "038", "040", "041", "043", "045", "046", "048", "049",
    "051", "052", "053", "055", "058", "059", "061", "064", "066", "068", "069", "070"};

stdfs::path kit(const Sandbox& b) { return b.dir / "kit"; }

// The fields a tag set reads: dates under dtos(), numbers under str(), texts otherwise.
table::Structure key_fields(const lib::CatalogueRow& row) {
    table::Structure st;
    auto add = [&](std::string name, char type) {
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const auto& f : st)
            if (f.name == name) return;
        st.push_back({name, type, type == 'D' ? 8 : type == 'N' ? 4 : 10, 0});
    };
    for (const auto& tag : row.tags()) {
        std::string_view key = tag.key;
        while (!key.empty()) {
            const auto plus = key.find('+');
            std::string_view part = key.substr(0, plus);
            // With no '+' left, substr(0, npos) has already taken the whole remainder, and
            // emptying key ends the loop.
            key = plus == std::string_view::npos ? std::string_view{} : key.substr(plus + 1);
            const auto open = part.find('(');
            if (open == std::string_view::npos) {
                add(std::string(part), 'C');
                continue;
            }
            std::string_view arg = part.substr(open + 1);
            // The argument stops at the first ',' or ')', so only the field name of
            // "str(kwota,12,2)" is kept.
            arg = arg.substr(0, arg.find_first_of(",)"));
            add(std::string(arg), part.starts_with("dtos") ? 'D' : part.starts_with("str(") ? 'N' : 'C');
        }
    }
    return st;
}

// A few records for any structure, the second marked deleted.
void make_filled(const stdfs::path& dir, const std::string& file, const table::Structure& st, int records = 3) {
    std::vector<testkit::tables::Row> rows;
    // Record r gets the date 2026-01-r and the number r. Its texts are a letter counting down from
    // 'd' followed by the field's first three letters: r=1 gives "dNAZ" and r=3 gives "bNAZ".
    for (int r = 1; r <= records; ++r) {
        testkit::tables::Row row;
        for (const auto& f : st) {
            if (f.type == 'D')
                row.emplace_back(rt::Date::from_ymd(2026, 1, r));
            else if (f.type == 'N')
                row.emplace_back(static_cast<double>(r));
            else
                row.emplace_back(std::string(1, static_cast<char>('a' + (4 - r))) + f.name.substr(0, 3));
        }
        rows.push_back(std::move(row));
    }
    // The {2} list marks record 2 as deleted.
    make_table(dir, file, st, rows, {2});
}

template <std::size_t I>
bool test_step(Session& s, const RunContext&, const std::string& cFirmDir, const std::string&,
               const std::string& cDataDir, const std::string& cWersja) {
    const std::string number = kNumbers[I];
    // Plain string comparison works because versions are fixed-width and zero-padded. A company at
    // "026.01.040" skips steps 001–040 and runs 041 onward. Skipped steps are not recorded.
    if (cWersja >= "026.01." + number) return true;
    // The call is recorded before the work, so a step that throws still shows as the last call.
    chain_calls().push_back({cFirmDir, number, cWersja});
    if (number == "046") {
        lib::DODAJ_POLE(s, schema("NOWE N 3"), {7}, cFirmDir, "dane.dbf");
    } else if (number == "048") {
        if (s.files->file_exists(cFirmDir + "psuj.txt"))
            throw rt::RuntimeError("Uszkodzona tabela", rt::kGenCorruption, cFirmDir + "dane.dbf", "DBSKIP");
    } else if (number == "058") {
        // Step 058 copies the template table and its memo file into "bak\adane", fills the copy
        // from the current "dane.dbf", then swaps the copy in.
        const std::string staged = cFirmDir + "bak\\adane.dbf";
        lib::MKDIR(s, cFirmDir + "bak");
        if (!lib::FCOPY(s, cDataDir + "str\\dane.dbf", staged) || !lib::FCOPY(s, cDataDir + "str\\dane.fpt", cFirmDir + "bak\\adane.fpt"))
            throw rt::RuntimeError("Brak wzorca", rt::kGenOpen, cDataDir + "str\\dane.dbf");
        {
            lib::AliasCloser close(s, {"adane"});
            if (!lib::OTWORZ(s, cFirmDir + "bak\\", "adane.dbf", "adane")) throw rt::RuntimeError("adane", rt::kGenOpen);
            lib::area_of(s, "adane").import_from(lib::host_file(s, cFirmDir + "dane.dbf", "test"));
        }
        if (!lib::swap_in_table(s, staged, cFirmDir + "dane.dbf")) throw rt::RuntimeError("swap", rt::kGenWrite);
    } else if (number == "066") {
        if (lib::INDEXON(s, cFirmDir + "dane", {{"naz", "nazwa"}}) != 0) throw rt::RuntimeError("tags", rt::kGenCreate);
    }
    // The stamp runs only after the step's work succeeds. A company failing at 048 therefore keeps
    // 046's stamp, "026.01.046", because 047 is not in kNumbers.
    lib::AliasCloser close(s, {"wer"});
    if (!lib::OTWORZ(s, cFirmDir, "wersja.dbf", "wer")) throw rt::RuntimeError("wersja", rt::kGenOpen);
    table::WorkArea& wer = lib::area_of(s, "wer");
    wer.put("baza", rt::Value("026.01." + number));
    wer.put("nr", 26.01);
    // wariant receives the bare step number, for example "046".
    wer.put("wariant", rt::Value(number));
    return true;
}

template <std::size_t... I>
std::array<CompanyStep, 40> make_steps(std::index_sequence<I...>) {
    // The pack expansion yields one CompanyStep per index, 0 to 39, in kNumbers order, so the
    // chain runs in ascending step numbers.
    return {CompanyStep{kNumbers[I], &test_step<I>}...};
}

const std::array<CompanyStep, 40> kChain = make_steps(std::make_index_sequence<40>());

}  // namespace

std::vector<ChainCall>& chain_calls() {
    // One list shared by every step and every test. Tests clear it themselves before each run.
    static std::vector<ChainCall> calls;
    return calls;
}

// The chain with an empty second part.
CompanySteps test_chain() { return {kChain, {}}; }

void make_kit(Sandbox& b) {
    const stdfs::path str = kit(b) / "str";
    stdfs::create_directories(str);
    make_table(str, "nazwy.dbf", schema("NAZWA C 20; A N 6; B N 6; C N 6; D N 6"));
    make_table(str, "ue.dbf", schema("KOD C 2; NAZWA C 20"), {{"AT", "Austria"}, {"BE", "Belgia"}, {"DE", "Niemcy"}});
    make_table(str, "euro.dbf", schema("DATA D; USD N 10 4; EUR N 10 4"),
               {{rt::Date::from_ymd(2026, 1, 2), 4.01, 4.3}, {rt::Date::from_ymd(2026, 1, 5), 3.99, 4.28}});
    make_table(str, "_limity.dbf", schema("NIP C 13; NRFIR C 4; NAZWA C 20; ROK C 4; KWOTA N 15 2"));
    // The kit's own version record sits at the kit root, at "026.01.070".
    make_table(kit(b), "wb.dbf", schema(kVersionRecord), {{"026.01.070", "26.01.070", "T", "2026"}});
}

void make_company(Sandbox& b, const CompanySpec& c) {
    // A company without a folder creates nothing here, although make_database still lists it in
    // "install.dbf".
    if (!c.folder) return;
    const stdfs::path dir = b.host("db/firma" + std::to_string(c.nr));
    stdfs::create_directories(dir / "bak" / "k");
    // A stale file in "bak" lets tests tell whether scratch was emptied.
    b.put("db/firma" + std::to_string(c.nr) + "/bak/stary.tmp", "x");
    // Record 2 ("Dwa", with a 200-character memo) is marked deleted.
    make_table(dir, "dane.dbf", schema(kDane),
               {{"Jeden", 1.5, "pierwszy"}, {"Dwa", 2.0, std::string(200, 'm')}, {"Trzy", -3.25, ""},
                {"Cztery", 4.0, "ostatni"}},
               {2});
    make_table(dir, "firma.dbf", schema("IDENT C 30"), {{"Firma numer " + std::to_string(c.nr)}});
    // The wariant is the baza from position 7 on, so "026.01.040" gives "040". baza must be at
    // least 7 characters, or substr throws.
    make_table(dir, "wersja.dbf", schema(kCompanyVersion), {{c.baza, 26.01, c.baza.substr(7)}});
    make_table(dir, "ks_dok.dbf", schema("LPP C 10"), {{"0000000001"}});
    // An empty "psuj.txt" makes step 048 throw for this company.
    if (c.fails) b.put("db/firma" + std::to_string(c.nr) + "/psuj.txt", "");
}

void make_payment_tables(Sandbox& b, const PaymentRows& rows) {
    const stdfs::path pub = b.host("db/public");
    stdfs::create_directories(pub);
    make_table(pub, "fpit.dbf", schema(kFpit), rows.fpit, rows.fpit_deleted);
    make_table(pub, "wpit.dbf", schema(kWpit), rows.wpit, rows.wpit_deleted);
    make_table(pub, "pit_zap.dbf", schema(kPitZap), rows.pit_zap, rows.pit_zap_deleted);
    make_table(pub, "wf.dbf", schema(kWf), rows.wf);
}

void make_database(Sandbox& b, const DatabaseSpec& spec) {
    stdfs::create_directories(b.host("db/str"));
    stdfs::create_directories(b.host("db/public"));
    stdfs::create_directories(b.host("db/pit"));
    stdfs::create_directories(b.host("prog"));
    // The database record carries the spec's baza and ok flag. Its second field is fixed at
    // "25.01.050".
    make_table(b.host("db"), "wersja.dbf", schema(kVersionRecord), {{spec.baza, "25.01.050", spec.ok, "2026"}});
    std::vector<testkit::tables::Row> install;
    // Each install row fills only NR, taken from the company's number; NAZWA stays blank.
    for (const auto& c : spec.companies) install.push_back({static_cast<double>(c.nr)});
    make_table(b.host("db"), "install.dbf", schema("NR N 4; NAZWA C 10"), install);
    make_table(b.host("db/str"), "nazwy.dbf", schema("NAZWA C 20; A N 6; B N 6; C N 6; D N 6"));
    make_table(b.host("db/str"), "ue.dbf", schema("KOD C 2; NAZWA C 20"),
               {{"AT", "Austria"}, {"BE", "Belgia"}, {"DE", "Niemcy"}});
    make_table(b.host("db/str"), "dane.dbf", schema(kDaneTemplate));
    make_table(b.host("db/pit"), "pit.dbf", schema("LPP C 10"), {{"1"}});
    b.put("db/pit/pit.cdx", "stary indeks");
    b.put("db/public/own.cdx", "stary indeks");

    for (const SharedIndexRow& r : shared_index_catalogue()) {
        const std::string name(r.row.table);
        // These four are skipped here because make_payment_tables builds them below with set rows.
        if (name == "fpit" || name == "wpit" || name == "pit_zap" || name == "wf") continue;
        table::Structure st;
        if (spec.small_shared) {
            st = key_fields(r.row);
        } else {
            const auto* declared = testkit::schema::find(
                name, r.folder == "str\\" ? testkit::schema::Folder::Str : testkit::schema::Folder::Public);
            // Any catalogue table missing from the testkit schema stops the build with a
            // logic_error.
            if (!declared) throw std::logic_error("no declared shared table " + name);
            st = testkit::schema::structure(*declared);
        }
        // limity is always given this structure, whichever way the others were built.
        if (name == "limity") st = schema("NIP C 13; NRFIR C 4; NAZWA C 20; ROK C 4; KWOTA N 12 2");
        // The catalogue folder carries a trailing backslash that is cut off: "str\" becomes
        // "db/str".
        make_filled(b.host("db/" + std::string(r.folder.substr(0, r.folder.size() - 1))), name + ".dbf", st);
    }
    PaymentRows pay;
    pay.fpit = {{"F1", "PIT5", "0001", "202601", 99.0, 99.0}, {"F2", "PIT5", "0001", "202601", 5.0, 5.0}};
    pay.wpit = {{"W1", "PIT4", "O1", "202601", 99.0, 99.0}};
    pay.pit_zap = {{"Z1", "W1", "", rt::Date::from_ymd(2026, 2, 1), "", "", 100.0, 15.0},
                   {"Z2", "", "F1", rt::Date::from_ymd(2026, 2, 2), "", "", 50.0, 0.0},
                   {"Z3", "", "F2", rt::Date::from_ymd(2026, 2, 3), "", "", 10.0, 1.0}};
    pay.wf = {{"L1", "O1", "0007"}};
    make_payment_tables(b, pay);
    // Companies are built last, after every shared and payment table exists.
    for (const auto& c : spec.companies) make_company(b, c);
}

std::string field_of(const Sandbox& b, const std::string& rel_dbf, const char* field) {
    // Only record 0 is read. Field names are compared exactly as given, as with "BAZA" in
    // version_of. A table with no records makes at(0) throw.
    const auto rows = testkit::company::snapshot(b.host(rel_dbf));
    for (std::size_t i = 0; i < rows.structure.size(); ++i)
        if (rows.structure[i].name == field) return rows.records.at(0).values[i].str();
    // Returned when no field has that name.
    return "?";
}

std::string version_of(const Sandbox& b, const std::string& rel_folder) {
    // rel_folder must end with '/', as in "db/firma1/".
    return field_of(b, rel_folder + "wersja.dbf", "BAZA");
}

}  // namespace qrv::upgrade::fixture

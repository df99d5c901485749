/*
 * Builds test trees of dBASE tables and placeholder files: an installation kit, a program folder,
 * and a database holding shared tables and one folder per company. Every value comes from a seeded
 * Gen, so the same options and seed give the same rows. Company::write loads every table structure
 * first, then fills rows in a fixed order (settings, documents, KSeF invoices, OSS sales,
 * partners, the remaining tables) so later rows can point at keys issued earlier, and finally
 * hands each row list to write_table. Fields no builder sets are filled from their type and name
 * by complete and generic.
 */
#include "testkit/sample/sample.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>

#include "platform/runtime/date.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/value.h"
#include "platform/table/dbf.h"
#include "platform/table/workspace.h"
#include "platform/text/codepage.h"
#include "platform/text/collation.h"
#include "platform/text/literal.h"
#include "steps/ksef.h"

namespace qrv::testkit::sample {
namespace stdfs = std::filesystem;
using namespace qrv::literals;
using schema::Folder;
using schema::TableDef;

namespace {

// One record: values by upper-case field name; fields left out are filled by `complete`.
using Row = std::map<std::string, rt::Value, std::less<>>;

// ---- sample data ---------------------------------------------------------------------------------

const std::vector<std::string>& company_names() {
    // Built once on first call; callers such as Gen::one keep references into it.
    static const std::vector<std::string> v = {
        std::string("Przedsiębiorstwo Handlowe Żuraw"_pl), std::string("Łódzka Spółdzielnia Mleczarska"_pl),
        std::string("Zakład Usług Ślusarskich Kłos"_pl),  std::string("Biuro Rachunkowe Ćwik i Wspólnicy"_pl),
        std::string("Gęślarz Sp. z o.o."_pl),               std::string("Źródło Piekarnia Ośka"_pl),
        std::string("Hurtownia Świątek"_pl),               std::string("Apteka pod Różą"_pl),
    };
    return v;
}

const std::vector<std::string>& contractors() {
    static const std::vector<std::string> v = {
        std::string("Młyn Zbożowy Łękawa"_pl),  std::string("Kowalczyk Józef"_pl),
        std::string("Żabka Polska Sp. z o.o."_pl), std::string("Wiśniewska Małgorzata"_pl),
        std::string("Orlen Paliwa"_pl),          std::string("Müller GmbH"_pl),
        std::string("Société Générale"_pl),      std::string("Zieliński Stanisław"_pl),
        std::string("ŁĄKA Ogrody"_pl),           std::string("PZU SA"_pl),
    };
    return v;
}

const std::vector<std::string>& words() {
    static const std::vector<std::string> v = {
        std::string("usługa księgowa"_pl), std::string("paliwo"_pl),       std::string("czynsz za lokal"_pl),
        std::string("materiały biurowe"_pl), std::string("energia elektryczna"_pl), std::string("ubezpieczenie"_pl),
        std::string("naprawa"_pl),          std::string("żółć"_pl),          std::string("towar handlowy"_pl),
    };
    return v;
}

const std::vector<std::string>& cities() {
    static const std::vector<std::string> v = {std::string("Łódź"_pl), std::string("Kraków"_pl),
                                               std::string("Gdańsk"_pl), std::string("Zielona Góra"_pl),
                                               std::string("Poznań"_pl), std::string("Wrocław"_pl)};
    return v;
}

class Gen {
public:
    explicit Gen(std::uint32_t seed) : rng_(seed) {}

    // Returns 0 for n == 0 rather than taking a modulus by zero; otherwise a value in 0..n-1.
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }
    template <class T>
    const T& one(const std::vector<T>& v) { return v[pick(v.size())]; }
    // pick(100) is 0..99, so chance(30) holds for 30 of the 100 outcomes; chance(0) is never true
    // and chance(100) always is.
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
    // A whole number of cents below max: amount(5000) picks 0..499999 and returns 0.00..4999.99.
    double amount(double max) { return std::round(static_cast<double>(pick(static_cast<std::size_t>(max * 100))) ) / 100.0; }

    // Record keys in issue order, as a counter table hands them out.
    std::string next_key() {
        // Nine zero-padded digits after G, counted from 1: the third key issued is G000000003.
        // keys_ counts keys from every table built with this Gen, so keys from one Gen do not
        // repeat.
        char buf[16];
        std::snprintf(buf, sizeof buf, "G%09u", ++keys_);
        return buf;
    }
    // Repeats the most recent key without issuing one; G000000000 before any key.
    std::string last_key() const {
        char buf[16];
        std::snprintf(buf, sizeof buf, "G%09u", keys_);
        return buf;
    }

    // A valid Polish tax number: nine digits and the check digit.
    std::string nip() {
        // Each of the nine digits is multiplied by its weight and the check digit is the sum
        // modulo 11.
        static constexpr int w[] = {6, 5, 7, 2, 3, 4, 5, 6, 7};
        for (;;) {
            std::string d;
            int sum = 0;
            for (int i = 0; i < 9; ++i) {
                // The first digit is drawn from 1..9, so the number never starts with 0.
                const int digit = i == 0 ? 1 + static_cast<int>(pick(9)) : static_cast<int>(pick(10));
                d += static_cast<char>('0' + digit);
                sum += digit * w[i];
            }
            // A remainder of 10 has no single check digit, so the digits are drawn again:
            // 123456789 weighs 230 and 230 % 11 is 10, rejected; 111111111 weighs 45, remainder 1,
            // giving 1111111111.
            if (sum % 11 == 10) continue;
            return d + static_cast<char>('0' + sum % 11);
        }
    }
    // The same number as people type it: grouped with hyphens, now and then with a country prefix.
    std::string nip_written(const std::string& n) {
        // Groups 3-3-2-2, as 1111111111 becomes 111-111-11-11; the prefix is only drawn when
        // grouping was not, so it shows on 15% of the remaining 70%.
        if (chance(30)) return n.substr(0, 3) + "-" + n.substr(3, 3) + "-" + n.substr(6, 2) + "-" + n.substr(8, 2);
        if (chance(15)) return "PL" + n;
        return n;
    }
    // A KSeF number: the issuer's tax number, the date, twelve hex digits and a check pair.
    std::string ksef_number(const std::string& issuer, rt::Date d) {
        // Issuer, the date in dtos form and twelve random hex digits, hyphen-separated, then a
        // hyphen and two more random hex digits.
        static constexpr char hex[] = "0123456789ABCDEF";
        std::string s = issuer + "-" + d.dtos() + "-";
        for (int i = 0; i < 12; ++i) s += hex[pick(16)];
        s += "-";
        s += hex[pick(16)];
        s += hex[pick(16)];
        return s;
    }
    rt::Date date(int year_from = 2025, int month_from = 10, int months = 6) {
        // Months are counted from year 0: the defaults give 2025*12 + 9 + 0..5, that is
        // 24309..24314, which divides back into October 2025 through March 2026.
        const int m0 = (year_from * 12 + month_from - 1) + static_cast<int>(pick(static_cast<std::size_t>(months)));
        // Days 1..28 exist in every month, so from_ymd gets a valid date whatever month was drawn.
        return rt::Date::from_ymd(m0 / 12, m0 % 12 + 1, 1 + static_cast<int>(pick(28)));
    }

private:
    std::mt19937 rng_;
    unsigned keys_ = 0;
};

// The first six characters of dtos(), year and month: a day in March 2026 gives 202603.
std::string rmc_of(rt::Date d) { return d.dtos().substr(0, 6); }

// The largest whole value a numeric field holds.
double field_max(const table::FieldDef& f) {
    // Decimal point and decimals are taken off the length and the result capped at six digits:
    // N(10,2) gives 7 whole digits, capped to 999999; N(2,0) gives 99.
    const int whole = f.dec > 0 ? f.len - f.dec - 1 : f.len;
    return std::pow(10.0, std::min(whole, 6)) - 1;
}

// A plausible value of any field the record builders leave out.
rt::Value generic(Gen& g, const table::FieldDef& f, const std::vector<std::string>& keys) {
    const std::string& n = f.name;
    switch (f.type) {
        // 15% blank dates; the rest fall in the 14 months from January 2025 through February 2026.
        case 'D': return g.chance(15) ? rt::Date{} : g.date(2025, 1, 14);
        case 'L': return g.chance(50);
        // 40% of memos stay empty; the rest get a note naming one sample word.
        case 'M': return g.chance(40) ? std::string() : std::string("Notatka: ") + g.one(words());
        case 'N': case 'F': {
            const double max = field_max(f);
            // Whole numbers 0..min(max, 999): an N(2,0) field gets 0..99, an N(8,0) field 0..999.
            if (f.dec == 0) return static_cast<double>(g.pick(static_cast<std::size_t>(std::min(max, 999.0)) + 1));
            // The cap 20000 keeps amounts plausible; the outer min keeps them within the field, so
            // an N(6,2) field, max 999, gets 0.00..998.99.
            return std::min(max, g.amount(std::min(max, 20000.0)));
        }
        default: break;
    }
    std::string v;
    // Rules are tried top to bottom: exact LPP draws a fresh key (advancing the counter that
    // qrv_lpp records) before the LPP prefix rule, and any field of length 2 or less gets one
    // letter A..D before the name and city rules are reached.
    if (n == "LPP") v = g.next_key();
    else if (n.rfind("LPP", 0) == 0) v = keys.empty() || g.chance(30) ? std::string() : g.one(keys);
    else if (n.rfind("NIP", 0) == 0) v = g.nip();
    else if (n.rfind("NR_KSEF", 0) == 0) v = g.chance(50) ? std::string() : g.ksef_number(g.nip(), g.date());
    else if (n.rfind("RMC", 0) == 0) v = rmc_of(g.date());
    else if (n == "MC") {
        // A two-digit month string from 1..12: 7 becomes 07.
        const std::size_t m = 1 + g.pick(12);
        v = (m < 10 ? "0" : "") + std::to_string(m);
    }
    else if (n.rfind("ROK", 0) == 0) v = g.chance(50) ? "2025" : "2026";
    else if (n == "KAS") v = "N";
    else if (n == "PLIK") v = g.chance(50) ? "RF" : "RZ";
    else if (f.len <= 2) v = std::string(1, static_cast<char>('A' + g.pick(4)));
    else if (n.rfind("NAZ", 0) == 0 || n == "IDENT") v = g.one(contractors());
    else if (n.rfind("MIAST", 0) == 0) v = g.one(cities());
    else v = g.one(words());
    // Strings longer than the field are cut to its length: a 15-character word in a C(10) field
    // keeps its first 10 characters.
    if (v.size() > static_cast<std::size_t>(f.len)) v.resize(static_cast<std::size_t>(f.len));
    return v;
}

// Only fields absent from the row are filled, so a builder's values win; values for fields the
// structure lacks stay in the row and write_table skips them. Draws happen in structure order,
// which fixes the sequence of random numbers.
void complete(Gen& g, const table::Structure& s, Row& row, const std::vector<std::string>& keys) {
    for (const auto& f : s)
        if (!row.count(f.name)) row[f.name] = generic(g, f, keys);
}

// Writes a table from rows (values of fields the structure lacks are dropped) and builds its tags.
void write_table(const stdfs::path& dbf, const table::Structure& s, const std::vector<Row>& rows,
                 const std::set<std::size_t>& deleted, std::span<const lib::TagDef> tags, bool indexes) {
    // The file is created with its structure even when there are no rows, so every table exists on
    // disk.
    stdfs::create_directories(dbf.parent_path());
    table::DbfFile::create(dbf, s);
    if (!rows.empty()) {
        // Opened for exclusive access only when there are records to append; an empty table keeps
        // just what create wrote.
        auto file = table::DbfFile::open(dbf, table::DbfFile::Access::Exclusive);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::string rec = file->blank_record();
            for (std::size_t i = 0; i < s.size(); ++i) {
                auto it = rows[r].find(s[i].name);
                // Nil values leave the field as blank_record made it.
                if (it == rows[r].end() || it->second.is_nil()) continue;
                rt::Value v = it->second;
                // Only character fields are cut here; a value for another type goes to encode as
                // it is.
                if (v.is_char() && v.str().size() > static_cast<std::size_t>(s[i].len) && s[i].type == 'C')
                    v = v.str().substr(0, static_cast<std::size_t>(s[i].len));
                file->encode(static_cast<int>(i), v, rec);
            }
            // r counts rows in the order add() pushed them, matching the positions it recorded;
            // '*' in the first byte is the dBASE deletion flag.
            if (deleted.count(r)) rec[0] = '*';
            file->append_record(rec);
        }
        // Flushed before the index pass below opens the table again through a workspace.
        file->flush();
    }
    // Indexes are built only when asked for and the table declares tags.
    if (!indexes || tags.empty()) return;
    rt::Settings settings;
    table::Workspace ws(settings);
    // The collation is set before any tag is created, so keys are ordered by Polish rules.
    ws.set_collation(text::polish_collation());
    table::WorkArea& a = ws.use(dbf, "IDX");
    stdfs::path cdx = dbf;
    cdx.replace_extension(".cdx");
    // Every tag goes into one compound file beside the table: folder/ks_dok.dbf gets
    // folder/ks_dok.cdx.
    for (const auto& t : tags) a.ord_create(cdx, t.name, t.key);
    ws.close_all();
}

stdfs::path file_of(const stdfs::path& folder, std::string_view rel) {
    std::string r(rel);
    // rel may use backslashes between folders: a\b maps to folder/a/b.dbf on the host.
    std::replace(r.begin(), r.end(), '\\', '/');
    return folder / (r + ".dbf");
}

void put_file(const stdfs::path& p, std::string_view bytes) {
    stdfs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open or a failed write both throw with the path.
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

// ---- a company -----------------------------------------------------------------------------------

// Rate codes of invoice lines as they are stored (mixed case and blanks included).
struct Rate {
    const char* code;
    double percent;
};
// Codes are picked uniformly from these twelve entries, so 23, listed twice, comes up twice as
// often as each other code; percent drives the line VAT and 0 gives none.
constexpr Rate kRates[] = {{"23", 23}, {"8", 8}, {"5", 5}, {" zw", 0}, {"ZW", 0}, {"np I", 0},
                           {"0 KR", 0}, {"23", 23}, {"OO", 0},  {"4", 4}, {"np II", 0}, {"0 WDT", 0}};

// Rounds to cents: 8.5146 becomes 8.51.
double round2(double x) { return std::round(x * 100.0) / 100.0; }

// One company while it is being generated: structures, rows and deletion marks are keyed by table
// file name, filled by the builder methods and written out by write(). doc_keys collects document
// keys that later LPP-prefixed fields refer to.
struct Company {
    const CompanyOptions& o;
    Gen g;
    std::map<std::string, table::Structure, std::less<>> st;  // structure of each table by file
    std::map<std::string, std::vector<Row>, std::less<>> rows;
    std::map<std::string, std::set<std::size_t>, std::less<>> deleted;
    std::vector<std::string> doc_keys, supplier_nips;
    std::string own_nip;

    // Mixes the options seed and the company number: seed 1 and company 2 give 1*7919 + 2 = 7921;
    // the arithmetic is unsigned and wraps.
    explicit Company(const CompanyOptions& opt) : o(opt), g(opt.seed * 7919u + static_cast<unsigned>(opt.number)) {}

    // write() loads every structure before any builder runs; s() and add() rely on the file being
    // present.
    const table::Structure& s(std::string_view file) { return st.find(file)->second; }
    // Completes the row against the table's structure, pointing LPP-prefixed fields at document
    // keys issued so far.
    void add(std::string_view file, Row r, bool deleted_mark = false) {
        complete(g, s(file), r, doc_keys);
        auto& v = rows[std::string(file)];
        // The mark is the row's index before push_back, which is the record position write_table
        // flags.
        if (deleted_mark) deleted[std::string(file)].insert(v.size());
        v.push_back(std::move(r));
    }
    // Counts are at least 1, so doc_keys and the ksef_bz rows are never empty when later code
    // picks from them.
    int n() const { return std::max(o.records, 1); }
    // A per-table count from o.rows overrides records, also raised to at least 1.
    int n(std::string_view file) const {
        const auto it = o.rows.find(file);
        return it == o.rows.end() ? n() : std::max(it->second, 1);
    }

    void settings() {
        // A given name is converted from UTF-8 by utf8_to_cp852; without one a sample name is
        // drawn.
        const std::string name = o.name.empty() ? g.one(company_names()) : text::utf8_to_cp852(o.name);
        own_nip = g.nip();
        add("firma", {{"NR", o.number},
                      {"IDENT", name},
                      {"NAZWA", name},
                      {"NIP", own_nip},
                      {"MIASTO", g.one(cities())},
                      {"RYCZALT", g.chance(30) ? "R" : " "},
                      {"VT", g.chance(80) ? "T" : "N"},
                      {"KSEF_SERW", "P"},
                      {"KSEF_RULES", "202602"},
                      {"METODA_ZD", 1}});
        add("data", {{"LAST_DAT", rt::Date::from_ymd(2025, 12, 31)}, {"ROK", "2026"}, {"IMZ_KSEF", "T"},
                     {"IMS_KSEF", "T"}});
        add("v_data", {{"MP_OD", rt::Date::from_ymd(2026, 1, 1)}, {"MP_DO", rt::Date::from_ymd(2026, 1, 31)}});
        add("ksef_p", {{"TYP_VAT", "1"}, {"TYP_ZAL", "2"}, {"NIP", own_nip}, {"NAZWA", name}, {"WN", "0"},
                       {"WA", "0"}, {"WI", "0"}, {"WK", "0"}});
        const std::string v = o.version;
        // WARIANT is the version's last three characters: 026.01.070 gives 070; versions shorter
        // than three are kept whole.
        add("wersja", {{"BAZA", v}, {"NR", 26.01}, {"WARIANT", v.size() >= 3 ? v.substr(v.size() - 3) : v}});
        // Assigned directly, bypassing add(), so these rows are not completed: only NAZWA and OK
        // are written, the other fields stay blank.
        rows["ntx"] = {{{"NAZWA", "a"}, {"OK", false}}, {{"NAZWA", "b"}, {"OK", false}},
                       {{"NAZWA", "c"}, {"OK", false}}};
        // The second of the three rows is flagged deleted.
        deleted["ntx"] = {1};
    }

    void documents() {
        // Z appears twice in each list, so it is drawn more often than the other letters.
        static const char* tm[] = {"Z", "B", "L", "U", "S", "Z"};
        static const char* tk[] = {"Z", "P", "S", "I", "R", "Z", "P"};
        for (int i = 0; i < n("ks_dok"); ++i) {
            const rt::Date d = g.date();
            const std::string key = g.next_key();
            // KWOTA2 is 23% of KWOTA1, 1000.00 giving 230.00; KWOTA3 is either 0 or their sum.
            const double k1 = g.amount(5000), k2 = round2(k1 * 0.23);
            const std::string nip = g.nip();
            Row r{{"LPP", key},
                  {"TM", tm[g.pick(6)]},
                  {"TK", tk[g.pick(7)]},
                  {"TYPR", g.chance(20) ? "M" : " "},
                  {"P35", g.chance(20) ? "D" : " "},
                  {"DATAK", d},
                  {"DATA_VAT", d},
                  {"D_DOK", d - static_cast<std::int64_t>(g.pick(5))},
                  {"DATA_ZAPL", d + static_cast<std::int64_t>(14)},
                  {"KWOTA1", k1},
                  {"KWOTA2", k2},
                  {"KWOTA3", g.chance(50) ? 0.0 : k1 + k2},
                  {"LP", i + 1},
                  {"NR_KSEF", g.chance(60) ? g.ksef_number(nip, d) : std::string()},
                  {"KSEF_SERW", g.chance(50) ? "P" : " "},
                  {"NIP", g.nip_written(nip)},
                  {"NR_DOK", "FV/" + std::to_string(i + 1) + "/2026"},
                  {"NAZWA", g.one(contractors())},
                  {"LPP_VD", std::string()}};
            // The second document is flagged deleted only when more than two records are asked
            // for; the test uses n(), not the ks_dok count.
            add("ks_dok", std::move(r), i == 1 && n() > 2);
            doc_keys.push_back(key);
        }
        // Corrections tied to documents, and their VAT lines.
        for (int i = 0; i < std::max(1, n() / 2); ++i) {
            // max(1, n()/2) corrections: 5 records give 2, 1 record gives 1.
            const double net = g.amount(800);
            // 70% point at a real document; the rest at a freshly issued key that no document has.
            add("ks_ref", {{"LPP", g.chance(70) ? doc_keys[g.pick(doc_keys.size())] : g.next_key()},
                           {"NETTO", net},
                           {"VAT", round2(net * 0.08)},
                           {"BRUTTO", round2(net * 1.08)}});
        }
        // One VAT line per document unless vat_ptu has its own count.
        const std::size_t vat_lines =
            o.rows.count("vat_ptu") ? static_cast<std::size_t>(n("vat_ptu")) : doc_keys.size();
        for (std::size_t i = 0; i < vat_lines; ++i) {
            const double net = g.amount(3000);
            // Orphans point at a new key; the others cycle through the documents by i % size, so
            // with 3 documents the fourth line points at the first.
            const bool orphan = g.chance(15);
            add("vat_ptu", {{"LPP", g.next_key()},
                            {"PLIK", i % 3 == 0 ? "KS" : i % 3 == 1 ? "RF" : "RZ"},
                            {"LPP_G", orphan ? g.next_key() : doc_keys[i % doc_keys.size()]},
                            {"KOR", "N"},
                            {"P1", "23"},
                            {"P2", "23"},
                            {"KN", net},
                            {"KV", round2(net * 0.23)},
                            {"KB", round2(net * 1.23)},
                            {"KAS", g.chance(10) ? "T" : "N"}});
        }
    }

    // Invoice lines of one KSeF invoice, the header's breakdown summed from them.
    void lines(std::string_view table, const std::string& header, Row& h, bool purchase) {
        // One to three lines per invoice.
        const int count = 1 + static_cast<int>(g.pick(3));
        double net_sum = 0, vat_sum = 0;
        for (int lp = 1; lp <= count; ++lp) {
            const Rate& rate = kRates[g.pick(std::size(kRates))];
            const double qty = static_cast<double>(1 + g.pick(5));
            // A unit price of 1.00..400.99, never zero.
            const double price = g.amount(400) + 1;
            // Worked through: 3 units at 12.34 with rate 23 give net 37.02 and VAT round2(8.5146)
            // = 8.51, so BRUTTO 45.53 and CENAB round2(15.1782) = 15.18.
            const double net = round2(qty * price), vat = round2(net * rate.percent / 100);
            const auto categories = steps::cost_categories();
            // Sales codes split 40% SPT, then half of the remaining 60% each for SPU and SPP.
            const std::string code = purchase ? std::string(categories[g.pick(categories.size())].code)
                                              : (g.chance(40) ? "SPT" : g.chance(50) ? "SPU" : "SPP");
            add(table, {{"LPP", g.next_key()},
                        {"LPPF", header},
                        {"LP", lp},
                        {"PTU", rate.code},
                        {"ILOSC", qty},
                        {"CENAN", price},
                        {"CENAB", round2(price * (1 + rate.percent / 100))},
                        {"NETTO", net},
                        {"VAT", vat},
                        {"BRUTTO", net + vat},
                        {"NETTO_U", net},
                        {"VAT_U", vat},
                        {"ILOSC_U", qty},
                        {"DEKRET", code},
                        {"NAZWA", g.one(words())},
                        {"ON", purchase && g.chance(20) ? "NT" : "  "},
                        {"PTU_P", std::string()}});
            net_sum += net;
            vat_sum += vat;
            // The breakdown of the header, as the steps compute it from the lines.
            auto add_to = [&](const char* field, double v) {
                // Field names are upper-cased with upper852 to match the names in the structure.
                const std::string f = text::upper852(field);
                // Each line's share is added to what the header already holds and re-rounded, so
                // the field ends as the rounded running sum over the lines.
                h[f] = round2((h.count(f) ? h[f].num() : 0) + v);
            };
            // Codes with no bucket add nothing to the rate breakdown, and the VAT field is used
            // only when the bucket has one.
            if (const auto* b = steps::rate_bucket(rate.code)) {
                add_to(b->net, net);
                if (b->vat) add_to(b->vat, vat);
            }
            // Sales put the net under the sales category; purchases put net and VAT under the cost
            // category when the code is known.
            if (!purchase) {
                add_to(steps::sales_category(code), net);
            } else if (const auto* c = steps::cost_category(code)) {
                add_to(c->net, net);
                add_to(c->vat, vat);
            }
        }
        // Built from the sums of the already rounded line amounts.
        h["BRUTTO"] = round2(net_sum + vat_sum);
        // Purchase totals go to the *_EUR fields, sales totals to N, V and B.
        if (purchase) {
            h["N_EUR"] = round2(net_sum);
            h["V_EUR"] = round2(vat_sum);
            h["B_EUR"] = round2(net_sum + vat_sum);
        } else {
            h["N"] = round2(net_sum);
            h["V"] = round2(vat_sum);
            h["B"] = round2(net_sum + vat_sum);
        }
    }

    // Zero every amount the generic filler would make up in a header, so the breakdown is the lines'.
    void zero_amounts(std::string_view table, Row& h) {
        // Only 'N' fields are zeroed; fields of other types are still left to complete().
        for (const auto& f : s(table))
            if ((f.type == 'N') && !h.count(f.name)) h[f.name] = 0.0;
    }

    void ksef() {
        static const char* types[] = {"VAT", "VAT", "KOR", "ZAL", "ROZ", "UPR"};
        std::map<std::string, std::map<std::string, int>> tallies;
        for (int i = 0; i < n("ksef_bz"); ++i) {
            const rt::Date d = g.date();
            const std::string key = g.next_key();
            const std::string supplier = g.nip();
            supplier_nips.push_back(supplier);
            // Six entries with VAT listed twice, so a plain VAT invoice is twice as likely as each
            // other type.
            const std::string typ = types[g.pick(6)];
            Row h{{"LPP", key},
                  {"DATA_P1", d},
                  {"IS_K", g.chance(70) ? "1" : "0"},
                  {"NR_KSEF", g.ksef_number(supplier, d)},
                  {"TYP_FAK", typ},
                  {"IS_MARZA", g.chance(10) ? "T" : "N"},
                  {"ALL_ZW", "N"},
                  {"BN", g.chance(60) ? "N" : "B"},
                  {"NIP", g.nip_written(supplier)},
                  {"NAZWA", g.one(contractors())},
                  {"NR_DOK", "FZ/" + std::to_string(i + 1) + "/2026"},
                  {"ON_LISTA", std::string(14, 'T')},
                  {"TYP_KOR", " "},
                  {"KOR_NR", std::string()},
                  {"NR_KSEF1", std::string()},
                  {"DATA_KOR", rt::Date{}},
                  {"IS_OK", "1"},
                  {"ON", "  "},
                  {"XML", "<Faktura><P_2>" + std::to_string(i + 1) + "</P_2><Nazwa>" + g.one(contractors()) +
                              "</Nazwa></Faktura>"}};
            // A correction points at the invoice it corrects.
            if (typ == "KOR" && !rows["ksef_bz"].empty()) {
                // Every correction points at the first purchase invoice; one drawn first, with no
                // invoice yet, stays unlinked.
                const Row& first = rows["ksef_bz"].front();
                h["TYP_KOR"] = std::string(1, static_cast<char>('1' + g.pick(3)));
                h["KOR_NR"] = first.at("NR_KSEF");
                h["DATA_KOR"] = first.at("DATA_P1");
            }
            lines("ksef_bza", key, h, true);
            // Runs before add(), whose complete() would otherwise fill the remaining amount fields
            // with random values.
            zero_amounts("ksef_bz", h);
            // The third invoice is flagged deleted when at least three are made.
            add("ksef_bz", std::move(h), i == 2);
            // For each cost category whose net field came out nonzero on this invoice, the
            // supplier's counter field grows by 1 for STS or STA and by 2 for any other code.
            for (const auto& c : steps::cost_categories()) {
                const auto& row = rows["ksef_bz"].back();
                auto it = row.find(text::upper852(c.net));
                if (it != row.end() && it->second.is_num() && it->second.num() != 0)
                    tallies[supplier][text::upper852(c.counter)] += c.code == "STS" || c.code == "STA" ? 1 : 2;
            }
        }
        static const char* countries[] = {"PL", "PL", "PL", "DE", "FR", "US", "CZ"};
        for (int i = 0; i < n("ksef_bs"); ++i) {
            const rt::Date d = g.date();
            const std::string key = g.next_key();
            // PL is three of the seven entries, so most buyers are domestic.
            const std::string kraj = countries[g.pick(7)];
            const std::string buyer = g.nip();
            // Sales carry the company's own NIP in their KSeF number; a foreign buyer's NIP is
            // prefixed with its country, DE and 1111111111 giving DE1111111111. TYP_FAK draws from
            // the first four types only.
            Row h{{"LPP", key},
                  {"DATA_P1", d},
                  {"IS_K", g.chance(70) ? "1" : "0"},
                  {"NR_KSEF", g.ksef_number(own_nip, d)},
                  {"TYP_FAK", types[g.pick(4)]},
                  {"IS_MARZA", "N"},
                  {"ALL_ZW", "N"},
                  {"NIP", kraj == "PL" ? buyer : kraj + buyer},
                  {"KRAJ", kraj},
                  {"NIP_KRAJ", kraj},
                  {"OSS", "N"},
                  {"WTT", " "},
                  {"NAZWA", g.one(contractors())},
                  {"NR_DOK", "FV/" + std::to_string(i + 1) + "/2026"},
                  {"XML", "<Faktura><P_2>FV/" + std::to_string(i + 1) + "</P_2></Faktura>"}};
            lines("ksef_bsa", key, h, false);
            zero_amounts("ksef_bs", h);
            add("ksef_bs", std::move(h), i == 2);
        }
        // Inserts an entry with no counts, so ksef_nip gets that row, all zeros, even when no
        // supplier was tallied.
        tallies["0000000000"];
        // The map yields rows in ascending NIP order; every numeric field starts at 0 and only the
        // tallied counters are set.
        for (const auto& [nip, counts] : tallies) {
            Row r{{"NIP", nip}};
            for (const auto& f : s("ksef_nip"))
                if (f.type == 'N') r[f.name] = 0.0;
            for (const auto& [code, c] : counts) r[code] = static_cast<double>(c);
            add("ksef_nip", std::move(r));
        }
        // max(1, n()/2) rows, each pointing at the LPP of a random purchase invoice.
        for (int i = 0; i < std::max(1, n() / 2); ++i)
            add("ksef_bzs", {{"LPP", g.next_key()}, {"LPPF", rows["ksef_bz"][g.pick(rows["ksef_bz"].size())]["LPP"]}});
    }

    // OSS sales abroad, in the buyer's currency.
    void oss() {
        static const char* currencies[] = {"EUR", "USD", "JPY", "EUR", "PLN", "pln"};
        static const char* countries[] = {"DE", "FR", "AT", "IT", "ES"};
        for (int i = 0; i < n(); ++i) {
            const rt::Date d = g.date(2025, 11, 4);
            // Currencies cycle by row index, lowercase pln included; JPY amounts are scaled 150
            // times and take their own rate.
            const std::string cur = currencies[i % 6];
            const double scale = cur == "JPY" ? 150 : 1;
            Row r{{"LPP", g.next_key()},  {"D_DOST", d},    {"PCZK_KOD", countries[g.pick(5)]},
                  {"RMC", rmc_of(d)},     {"WAL_KWB", cur}, {"KURS_ZAP", cur == "JPY" ? 0.0265 : 4.2512},
                  {"KURS_DOCH", 1.0},     {"RK_NETTO", 0.0}, {"ST_R", 3.0},
                  {"KRAJ", countries[g.pick(5)]}, {"NAZWA", g.one(contractors())}};
            double vat = 0, net = 0;
            for (int grp = 1; grp <= 4; ++grp) {
                const std::string k = std::to_string(grp);
                // Group 1 is always used; groups 2..4 each with 30% chance, and unused ones get an
                // empty rate and zero amounts.
                const bool used = grp == 1 || g.chance(30);
                // VAT is 19% of the group net: 100.00 gives 19.00.
                const double n1 = used ? round2(g.amount(300) * scale) : 0, v1 = round2(n1 * 0.19);
                r["STAWKA" + k] = used ? std::string(grp == 1 ? "19" : "7") : std::string();
                r["NETTO" + k] = n1;
                r["VAT" + k] = v1;
                r["BRUTTO" + k] = n1 + v1;
                net += n1;
                vat += v1;
            }
            // The amount due is the sum over all four groups.
            r["KW_NAL"] = round2(net + vat);
            r["PLN_NETTO"] = 0.0;
            r["PLN_VAT"] = 0.0;
            // The fourth row is flagged deleted when at least four are made.
            add("v_oss", std::move(r), i == 3);
        }
    }

    void partners() {
        // At least two partners, so both GZUS values appear: N for even rows, T for odd ones.
        for (int i = 0; i < std::max(2, n() / 2); ++i)
            add("wspolnik", {{"LPP_O", g.next_key()},
                             {"NAZWISKO", g.one(contractors())},
                             {"GZUS", i % 2 ? "T" : "N"},
                             {"PRZ52", g.amount(400000)},
                             {"P52", g.amount(10000)},
                             {"D_DEAD", rt::Date{}}});
    }

    void generic_tables() {
        for (const auto& t : schema::company_tables()) {
            const std::string file(t.file);
            // Tables built above and the fixed ones are skipped; qrv_lpp is added last, after
            // every other key has been issued, so its counter matches the keys in use.
            if (rows.count(file) || file == "ntx" || file == "wersja" || file == "firma" || file == "data" ||
                file == "ksef_p" || file == "v_data" || file == "qrv_lpp")
                continue;
            // 1..n(file) rows; the second row is flagged deleted when there are more than two.
            const int count = 1 + static_cast<int>(g.pick(static_cast<std::size_t>(n(file))));
            for (int r = 0; r < count; ++r) add(file, {}, count > 2 && r == 1);
        }
        // The counter holds the last key issued.
        add("qrv_lpp", {{"LPP", g.last_key()}});
    }

    void write(const stdfs::path& folder) {
        for (const auto& t : schema::company_tables()) {
            // A generation given for the table picks that structure; otherwise the one at the
            // company's version.
            auto gen = o.generation.find(t.file);
            table::Structure structure = gen == o.generation.end() ? schema::structure_at(t, o.version)
                                                                   : schema::structure_of(t, gen->second);
            st.emplace(std::string(t.file), std::move(structure));
        }
        // Order matters: documents fills doc_keys before later tables complete LPP-prefixed
        // fields, and generic_tables checks which tables already have rows.
        settings();
        documents();
        ksef();
        oss();
        partners();
        generic_tables();
        // Every company table is written, those without rows included, since rows[file] and
        // deleted[file] create empty entries.
        for (const auto& t : schema::company_tables()) {
            const std::string file(t.file);
            write_table(file_of(folder, file), s(file), rows[file], deleted[file], schema::tags(t), o.indexes);
        }
        for (const char* d : {"bak", "ksef/r/log", "ksef/r/xml", "ksef/w/log", "ksef/w/xml"})
            stdfs::create_directories(folder / d);
        put_file(folder / "ksef/r/xml/faktura1.xml", "<Faktura/>\r\n");
        put_file(folder / "ksef/w/log/wysylka.log", "OK\r\n");
    }
};

// ---- shared tables -------------------------------------------------------------------------------

// Polish public holidays on which no exchange rate is published.
bool holiday(rt::Date d) {
    static const std::set<std::string> days = {"20250101", "20250106", "20250421", "20250501", "20250503",
                                               "20250619", "20250815", "20251101", "20251111", "20251225",
                                               "20251226", "20260101", "20260106", "20260406", "20260501",
                                               "20260604", "20260815", "20261101", "20261111", "20261224",
                                               "20261225", "20261226"};
    // Matched by the date's dtos string.
    return days.count(d.dtos()) > 0;
}

std::vector<Row> rates(const table::Structure& s, bool ebc) {
    std::vector<Row> out;
    // Fixed seeds, independent of the options, so every sample gets the same rate tables.
    Gen g(ebc ? 77 : 55);
    std::map<std::string, double> level = {{"EUR", 4.27}, {"USD", 3.95}, {"CHF", 4.48}, {"GBP", 5.02},
                                           {"JPY", 2.65}, {"HUF", 1.09}, {"CZK", 0.171}, {"IDR", 2.42},
                                           {"PLN", 4.27}};
    // The second table quotes other currencies against EUR, so it starts from different levels.
    if (ebc) level = {{"USD", 1.08}, {"JPY", 162.3}, {"GBP", 0.86}, {"PLN", 4.27}};
    for (rt::Date d = rt::Date::from_ymd(2025, 1, 2); d <= rt::Date::from_ymd(2026, 12, 31); d = d + 1) {
        // Days whose dow() is 1 or 7 and listed holidays get no row.
        if (d.dow() == 1 || d.dow() == 7 || holiday(d)) continue;
        Row r{{"DATA", d}};
        for (auto& [code, v] : level) {
            // Each level moves by a factor of 1 + (0..200 - 100)/20000, at most 0.5% either way:
            // EUR at 4.27 with a draw of 150 becomes 4.280675.
            v = v * (1 + (static_cast<double>(g.pick(201)) - 100) / 20000.0);
            // Stored at four decimals, 4.2807, while the level carries on unrounded, so rounding
            // does not accumulate.
            r[code] = std::round(v * 10000) / 10000;
        }
        // Fields without a rate get 0 when numeric and nil otherwise, which write_table leaves
        // blank.
        for (const auto& f : s)
            if (!r.count(f.name)) r[f.name] = f.type == 'N' ? rt::Value(0.0) : rt::Value();
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<Row> reference_rows(std::string_view file, const table::Structure& s) {
    // Tables named here get reference rows; any other name gets none.
    if (file == "euro") return rates(s, false);
    if (file == "ebc_euro") return rates(s, true);
    if (file == "ue" || file == "kraje") {
        static const char* eu[][2] = {{"AT", "Austria"}, {"BE", "Belgia"},  {"BG", "Bułgaria"}, {"HR", "Chorwacja"},
                                      {"CY", "Cypr"},    {"CZ", "Czechy"},  {"DK", "Dania"},    {"EE", "Estonia"},
                                      {"FI", "Finlandia"}, {"FR", "Francja"}, {"EL", "Grecja"}, {"ES", "Hiszpania"},
                                      {"NL", "Holandia"}, {"IE", "Irlandia"}, {"LT", "Litwa"},  {"LU", "Luksemburg"},
                                      {"LV", "Łotwa"},   {"MT", "Malta"},   {"DE", "Niemcy"},   {"PL", "Polska"},
                                      {"PT", "Portugalia"}, {"RO", "Rumunia"}, {"SK", "Słowacja"}, {"SI", "Słowenia"},
                                      {"SE", "Szwecja"}, {"HU", "Węgry"},   {"IT", "Włochy"}};
        std::vector<Row> out;
        // Names are converted with utf8_to_cp852; every row here is marked as EU.
        for (const auto& c : eu)
            out.push_back({{"KOD", c[0]}, {"NAZWA", text::utf8_to_cp852(c[1])}, {"UE", "T"}});
        // kraje is the EU list plus three countries marked N.
        if (file == "kraje") {
            out.push_back({{"KOD", "US"}, {"NAZWA", std::string("Stany Zjednoczone")}, {"UE", "N"}});
            out.push_back({{"KOD", "GB"}, {"NAZWA", std::string("Wielka Brytania")}, {"UE", "N"}});
            out.push_back({{"KOD", "JP"}, {"NAZWA", std::string("Japonia")}, {"UE", "N"}});
        }
        return out;
    }
    if (file == "speed")
        return {{{"WERSJA", "25.01.050"}, {"SPEED", 1}}, {{"WERSJA", "26.01.030"}, {"SPEED", 2}},
                {{"WERSJA", "26.01.060"}, {"SPEED", 3}}};
    if (file == "nazwy") return {};
    if (file == "wersje")
        return {{{"WERSJA", std::string(schema::kNewestProgram)}, {"DATA", rt::Date::from_ymd(2026, 2, 1)},
                 {"OPIS", std::string("Wersja programu na rok 2026")}}};
    if (file == "wzorce")
        return {{{"NAZWA", std::string("Faktura VAT")}, {"PLIK", std::string("faktura.txt")}},
                {{"NAZWA", std::string("Faktura korygująca"_pl)}, {"PLIK", std::string("fakkor.txt")}}};
    return {};
}

// The shared PIT tables: declarations of the companies and of their partners, each table with one
// duplicate declaration, and payments pointing at their declarations, as the payment sums use them.
std::map<std::string, std::vector<Row>, std::less<>> pit_rows(Gen& g, const DatabaseOptions& o) {
    std::map<std::string, std::vector<Row>, std::less<>> out;
    // No companies or no records give no PIT rows at all.
    if (o.companies.empty() || o.records < 1) return out;
    // The firm number is drawn anew for each row, as a string.
    auto firm = [&] { return std::to_string(o.companies[g.pick(o.companies.size())].number); };
    auto rmc = [&] { return rmc_of(g.date(2025, 10, 6)); };
    static const char* pits[] = {"36", "36L", "28"};
    std::vector<std::string> f_keys, w_keys;
    for (int i = 0; i < o.records; ++i) {
        // Three keys per row set, plus the wf row's own key drawn next.
        const std::string fkey = g.next_key(), partner = g.next_key(), wkey = g.next_key();
        out["fpit"].push_back({{"LPP", fkey}, {"PIT", pits[i % 3]}, {"NRFIR", firm()}, {"RMC", rmc()},
                               {"KW_ZAP", 0.0}, {"KW_ODSETEK", 0.0}});
        out["wf"].push_back({{"LPP", g.next_key()}, {"LPP_O", partner}, {"NRFIR", firm()}});
        out["wpit"].push_back({{"LPP", wkey}, {"PIT", pits[i % 3]}, {"LPP_O", partner}, {"RMC", rmc()},
                               {"KW_ZAP", 0.0}, {"KW_ODS", 0.0}});
        f_keys.push_back(fkey);
        w_keys.push_back(wkey);
    }
    // Copies each table's first declaration under a new key, giving one duplicate per table.
    for (const char* t : {"fpit", "wpit"}) {
        Row twin = out[t].front();
        twin["LPP"] = g.next_key();
        out[t].push_back(std::move(twin));
    }
    // Twice as many payments as declarations, alternating: even ones point at a company
    // declaration, odd ones at a partner's.
    for (int i = 0; i < 2 * o.records; ++i) {
        const bool partner = i % 2 == 1;
        // 100.00..3099.99; interest, when drawn, is 1% of it.
        const double amount = g.amount(3000) + 100;
        out["pit_zap"].push_back({{"LPP", g.next_key()},
                                  {"LPP_W", partner ? g.one(w_keys) : std::string()},
                                  {"LPP_F", partner ? std::string() : g.one(f_keys)},
                                  {"DATA_Z", g.date(2026, 1, 3)},
                                  {"KWOTA_GL", amount},
                                  {"ODSETKI", g.chance(30) ? round2(amount * 0.01) : 0.0},
                                  {"NRFIR", std::string()},
                                  {"LPP_O", std::string()}});
    }
    return out;
}

void write_placeholders(const stdfs::path& folder, std::initializer_list<const char*> names) {
    // Each placeholder holds QRV and its own name on one CRLF line.
    for (const char* n : names) put_file(folder / n, std::string("QRV ") + n + "\r\n");
}

}  // namespace

void make_company(const stdfs::path& folder, const CompanyOptions& options) {
    Company c(options);
    c.write(folder);
}

void make_str(const stdfs::path& folder, bool indexes) {
    stdfs::create_directories(folder);
    std::set<std::string> done;
    for (const auto& t : schema::tables()) {
        // Only tables of the Str folder are written here, with their reference rows.
        if (t.folder != Folder::Str) continue;
        const auto s = schema::structure(t);
        write_table(folder / (std::string(t.file) + ".dbf"), s, reference_rows(t.file, s), {}, schema::tags(t), indexes);
        done.insert(std::string(t.file));
    }
    // Templates: the newest generation of every company table, empty.
    for (const auto& t : schema::company_tables()) {
        // Only company tables flagged as templates are copied into str.
        if (!t.template_in_str) continue;
        std::string name(t.file);
        // The name after the last backslash; without one find_last_of gives npos, and npos + 1
        // wraps to 0, keeping the whole name.
        name = name.substr(name.find_last_of('\\') + 1);
        // A name already written, by the Str tables or an earlier template, is not written again.
        if (!done.insert(name).second) continue;
        write_table(folder / (name + ".dbf"), schema::structure(t), {}, {}, {}, false);
    }
    if (const auto* lim = schema::find("limity", Folder::Public))
        write_table(folder / "_limity.dbf", schema::structure(*lim), {}, {}, {}, false);
    write_placeholders(folder, {"enova_st.xlsx", "ksefz.xlsx", "afaktury.cfg", "fix_cfg.xml", "rcx.acc"});
}

void make_database(const stdfs::path& folder, const DatabaseOptions& o) {
    stdfs::create_directories(folder);
    Gen g(o.seed);
    // Throws logic_error for a table the schema does not declare.
    auto def = [](std::string_view file, Folder f) {
        const auto* t = schema::find(file, f);
        if (!t) throw std::logic_error("undeclared table " + std::string(file));
        return t;
    };
    write_table(folder / "wersja.dbf", schema::structure(*def("wersja", Folder::Root)),
                {{{"BAZA", o.version}, {"QRV", o.program_version}, {"OK", o.ok ? "T" : "N"}, {"ROK", o.year}}}, {},
                {}, false);
    std::vector<Row> firms;
    // Without a name, one is picked from the sample list by company number modulo its size.
    for (const auto& c : o.companies)
        firms.push_back({{"NR", c.number},
                         {"NAZWA", c.name.empty() ? company_names()[static_cast<std::size_t>(c.number) %
                                                                    company_names().size()]
                                                  : text::utf8_to_cp852(c.name)},
                         {"NIP", g.nip()}});
    write_table(folder / "install.dbf", schema::structure(*def("install", Folder::Root)), firms, {}, {}, false);
    write_table(folder / "semafor.dbf", schema::structure(*def("semafor", Folder::Root)), {}, {}, {}, false);

    make_str(folder / "str", o.indexes);
    write_placeholders(folder / "str/xml", {"jpk_v7m.xsd", "ksef_fa3.xsd"});
    stdfs::create_directories(folder / "str/zest");

    const auto pits = pit_rows(g, o);
    // Only Public and Pit tables are built here; the structure follows the database's version.
    for (const auto& t : schema::tables()) {
        if (t.folder != Folder::Public && t.folder != Folder::Pit) continue;
        const auto s = schema::structure_at(t, o.version);
        std::vector<Row> rows;
        std::vector<std::string> keys;
        std::set<std::size_t> del;
        // pub_dat gets exactly one completed row.
        if (t.file == "pub_dat") {
            rows.push_back({});
            complete(g, s, rows.back(), keys);
        } else if (auto pit = pits.find(t.file); pit != pits.end()) {
            rows = pit->second;
            for (auto& r : rows) complete(g, s, r, keys);
        } else {
            for (int r = 0; r < o.records; ++r) {
                rows.push_back({});
                // Tables with an NRFIR field point each row at a random company number.
                if (auto it = std::find_if(s.begin(), s.end(), [](const auto& f) { return f.name == "NRFIR"; });
                    it != s.end() && !o.companies.empty())
                    rows.back()["NRFIR"] = std::to_string(o.companies[g.pick(o.companies.size())].number);
                complete(g, s, rows.back(), keys);
                // keys grow as rows are added, so LPP-prefixed fields of later rows can point at
                // earlier rows of the same table; the first row's stay empty.
                if (auto lpp = rows.back().find("LPP"); lpp != rows.back().end()) keys.push_back(lpp->second.str());
            }
            // Row 1 is flagged deleted when there are more than two records.
            if (o.records > 2) del.insert(1);
        }
        const std::string sub = t.folder == Folder::Public ? "public" : "pit";
        write_table(folder / sub / (std::string(t.file) + ".dbf"), s, rows, del, schema::tags(t), o.indexes);
    }
    for (const char* d : {"txt", "logs", "install"}) stdfs::create_directories(folder / d);
    // Each company gets its own folder, firma followed by its number.
    for (const auto& c : o.companies) make_company(folder / ("firma" + std::to_string(c.number)), c);
}

std::vector<std::string> program_files(bool setup2) {
    std::vector<std::string> v = {"qrv.exe", "un_qrv.exe", "ot4xb.dll", "qrv_ui.dll", "qrv_pdf.dll", "qrv_zip.dll"};
    // setup2.exe only in kits that ask for it.
    if (setup2) v.push_back("setup2.exe");
    return v;
}

std::vector<std::string> print_templates() {
    return {"faktura.txt", "fakkor.txt", "faktura_zw.txt", "folio.txt", "ksef_z1.txt", "pit_zap.txt", "vz_10.txt"};
}

void make_kit(const stdfs::path& folder, const KitOptions& o) {
    stdfs::create_directories(folder);
    const auto* db = schema::find("wersja", Folder::Root);
    const auto* prog = schema::find("wersja", Folder::Program);
    write_table(folder / "wb.dbf", schema::structure(*db),
                {{{"BAZA", o.db_version}, {"QRV", o.program_version}, {"OK", "T"}, {"ROK", o.year}}}, {}, {}, false);
    write_table(folder / "wk.dbf", schema::structure(*prog), {{{"QRV", o.program_version}, {"ROK", o.year}}}, {},
                {}, false);
    // Program files are small text placeholders.
    for (const auto& f : program_files(o.setup2)) put_file(folder / f, "MZ placeholder of " + f + "\r\n");
    make_str(folder / "str", false);
    write_placeholders(folder / "xml", {"jpk_v7m.xsd", "ksef_fa3.xsd", "kody_us.xml"});
    for (const auto& t : schema::tables()) {
        if (t.folder != Folder::Public) continue;
        std::vector<Row> rows;
        // In the kit every public table is empty except pub_dat, which holds one marker row.
        if (t.file == "pub_dat") rows.push_back({{"NV_R_CHECK", std::string("Nowa baza")}});
        write_table(folder / "public" / (std::string(t.file) + ".dbf"), schema::structure(t), rows, {}, {}, false);
    }
    write_placeholders(folder / "czytaj.to", {"qrv.chm", "czytaj.txt", "qrvsans.ttf", "qrvmono.ttf"});
    write_placeholders(folder / "varnmon", {"faktura.frm", "pit36.frm"});
    write_placeholders(folder / "mask", {"ekran1.msk", "ekran2.msk"});
    write_placeholders(folder / "w001", {"deklar.dek"});
    auto templates = print_templates();
    // The standard templates come first, then any the options add.
    templates.insert(templates.end(), o.templates.begin(), o.templates.end());
    for (const auto& t : templates)
        put_file(folder / "txt" / t, std::string("Wzór wydruku "_pl) + t + "\r\n");
    write_placeholders(folder / "ksef", {"qrv.ksef.exe", "qrv.ksef.dll", "qrv.ksef.json"});
    write_placeholders(folder / "ksef/en", {"qrv.ksef.resources.dll"});
    write_placeholders(folder / "ksef/pl", {"qrv.ksef.resources.dll"});
}

void make_program(const stdfs::path& folder, const ProgramOptions& o) {
    for (const char* d : {"czytaj.to", "export/zus", "export/edek", "export/crm", "export/gus", "export/nfz", "mask",
                          "varnmon", "install", "setings", "temp/arch", "txt", "dek"})
        stdfs::create_directories(folder / d);
    write_table(folder / "wersja.dbf", schema::structure(*schema::find("wersja", Folder::Program)),
                {{{"QRV", o.version}, {"ROK", o.year}}}, {}, {}, false);
    write_table(folder / "baza.dbf", schema::structure(*schema::find("baza", Folder::Program)),
                {{{"PATH", o.database}}}, {}, {}, false);
    // Written only when a workstation name is given, as the name followed by |1|.
    if (!o.workstation.empty()) put_file(folder / "setings/ns.cfg", o.workstation + "|1|\r\n");
    for (const auto& f : program_files(false)) put_file(folder / f, "MZ placeholder of " + f + "\r\n");
    if (o.ksef_sender) put_file(folder / "qrv.ksef.exe", "MZ placeholder of qrv.ksef.exe\r\n");
    const auto templates = print_templates();
    // Every template but the last two: of seven names the first five are written, leaving out
    // pit_zap.txt and vz_10.txt.
    for (std::size_t i = 0; i + 2 < templates.size(); ++i)
        put_file(folder / "txt" / templates[i], std::string("Wzór wydruku "_pl) + templates[i] + "\r\n");
    write_placeholders(folder / "czytaj.to", {"qrv.chm", "qrvsans.ttf"});
    write_placeholders(folder / "mask", {"ekran1.msk"});
    write_placeholders(folder / "varnmon", {"faktura.frm"});
    write_placeholders(folder / "logs", {"qrv.txt", "ksef.txt"});
}

Sample make_sample(const stdfs::path& dir, const SampleOptions& o) {
    Sample s;
    s.kit = dir / "kit";
    s.program = dir / "program";
    s.database = dir / "baza";
    // Paths as the program sees them on the drive letter: drive Q gives Q:\program\.
    s.program_win = std::string(1, o.drive) + ":\\program\\";
    s.database_win = std::string(1, o.drive) + ":\\baza\\";
    // The drive mapping as letter=host folder, pointing that letter at dir.
    s.drives = std::string(1, o.drive) + "=" + dir.string();
    make_kit(s.kit, {.year = o.year, .templates = o.kit_templates});
    make_program(s.program, {.version = o.program_version, .year = o.year, .database = s.database_win});
    DatabaseOptions db;
    db.version = o.db_version;
    db.program_version = o.program_version;
    db.year = o.year;
    db.seed = o.seed;
    db.records = o.records;
    db.companies.clear();
    // Companies from the database's version up: a few already upgraded by an earlier, broken run.
    static const char* versions[] = {"026.01.070", "026.01.051", "026.01.033", "026.01.015"};
    for (int i = 1; i <= o.companies; ++i) {
        CompanyOptions c;
        c.number = i;
        c.records = o.records;
        c.seed = o.seed + static_cast<std::uint32_t>(i);
        c.version = o.db_version;
        // Every fifth company may run ahead: company 5 takes entry (5/5) % 4 = 1, which is
        // 026.01.051.
        if (i % 5 == 0) {
            const std::string v = versions[static_cast<std::size_t>(i / 5) % std::size(versions)];
            // Compared as strings, which orders these zero-padded versions: 026.01.051 is taken
            // over a database at 026.01.033 but not over one at 026.01.070.
            if (v > o.db_version) c.version = v;
        }
        db.companies.push_back(c);
    }
    // Builds the shared tables and then each company folder from the options gathered above.
    make_database(s.database, db);
    // The office's own invoice template, which the program-folder steps that replace the template
    // delete so that it does not hide the new one.
    put_file(s.database / "txt" / "faktura.txt", std::string("Faktura VAT biura (własny wzór)"_pl) + "\r\n");
    return s;
}

}  // namespace qrv::testkit::sample

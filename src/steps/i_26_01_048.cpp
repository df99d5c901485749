#include <cmath>

#include "lib/files/files.h"
#include "lib/values/numbers.h"
#include "lib/values/texts.h"
#include "steps/breakdown.h"
#include "steps/codes.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

bool filled(const rt::Value& v) {
    if (v.is_char()) return !lib::alltrim(v.str()).empty();
    if (v.is_date()) return !v.date().empty();
    if (v.is_num()) return std::fabs(v.num()) >= prog_zera;
    return v.is_logical();
}

bool contains(const table::WorkArea& a, std::string_view field, std::string_view what) {
    return a.value(field).str().find(what) != std::string::npos;
}

// Documents of kinds B, L and U take their two settlement marks from the register entry they name.
void documents(Step& st) {
    table::WorkArea& kss = st.open("sam_rej.dbf", "kss", "lpp");
    walk(st.open("ks_dok.dbf", "dok"), [&](table::WorkArea& d) {
        if (!in_codes(text_of(d, "tm"), "B,L,U") || text_of(d, "p33").empty()) return;
        const double p36 = num(d, "p36");
        if (p36 > prog_zera && p36 <= 4) return;
        if (!(kss.seek(d.value("p33"), false) && kss.found())) return;
        d.put("p36", rt::Value(lib::VAL(kss.value("cpn_p").str())));
        d.put("p37", rt::Value(text_of(kss, "cpn_l") == "T" ? 1 : 0));
    });
    st.close("dok");
    st.close("kss");
}

// An invoice with the correction fields filled but an ordinary type becomes a correction.
void retype(table::WorkArea& h) {
    if (contains(h, "typ_fak", "KOR") || contains(h, "typ_fak", "ZAL")) return;
    if (!filled(h.value("kor_nr")) || !(filled(h.value("data_kor")) || filled(h.value("nr_ksef1")))) return;
    const std::string typ = lib::alltrim(h.value("typ_fak").str());
    const char* to = typ.empty() || typ == "VAT" || typ == "UPR" ? "KOR" : typ == "ROZ" ? "KOR_ROZ" : nullptr;
    if (to == nullptr) return;
    h.put("typ_fak", rt::Value(to));
    if (!in_list(text_of(h, "typ_kor"), "123")) h.put("typ_kor", rt::Value("2"));
}

// The code of the invoice's first rate bucket holding an amount; "zw" when none does.
std::string first_bucket_code(const table::WorkArea& h) {
    struct Bucket {
        const char* net;
        const char* vat;
        const char* code;
    };
    static const Bucket kOrder[] = {{"n23", "v23", "23"}, {"n8", "v8", "8"},       {"n5", "v5", "5"},
                                    {"n4", "v4", "4"},    {"zw", nullptr, "zw"},    {"n0", nullptr, "0 KR"},
                                    {"np1", nullptr, "np I"}, {"np2", nullptr, "np II"}};
    for (const Bucket& b : kOrder) {
        double size = std::fabs(num(h, b.net));
        if (b.vat) size += std::fabs(num(h, b.vat));
        if (size > prog_zera) return b.code;
    }
    return "zw";
}

// A line whose amount has the sign opposite to price times quantity takes that sign. Net, VAT and
// gross turn together, so the line still adds up.
void repair_sign(table::WorkArea& line, bool net_prices) {
    const double s1 = lib::SIGN(num(line, net_prices ? "cenan" : "cenab") * num(line, "ilosc"));
    const double s2 = lib::SIGN(num(line, net_prices ? "netto" : "brutto"));
    if (std::fabs(s1 - s2) <= prog_zera || std::fabs(s1 * s2) <= prog_zera) return;
    for (const char* f : {"netto", "vat", "brutto"}) line.put(f, rt::Value(lib::SIGN(s1) * std::fabs(num(line, f))));
}

void invoices(Step& st) {
    st.open("ksef_bza.dbf", "bza", "lpf");
    walk(st.open("ksef_bz.dbf", "bz", "lpp"), [&](table::WorkArea& h) {
        retype(h);
        const std::string code = first_bucket_code(h);
        const bool correction = contains(h, "typ_fak", "KOR");
        const bool net_prices = text_of(h, "bn") == "N";
        for_each_line(st.s, "bza", "bz", [&](table::WorkArea& line) {
            if (text_of(line, "ptu").empty()) {
                line.put("ptu", rt::Value(code));
                repair_sign(line, net_prices);
            }
            if (correction && text_of(line, "ptu_p").empty()) line.put("ptu_p", line.value("ptu"));
        });
    });
    st.close("bz");
    st.close("bza");
}

}  // namespace

bool I_26_01_048(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "048", .ksef = KsefFolders::first, .make_bak = true};
    run_step(
        def,
        [](Step& st) {
            // The header's count decides for both tables; the lines go first, so a run cut short
            // between the two finds the header still old and rebuilds both again.
            if (st.field_count("ksef_bz.dbf", "bz") < 240) {
                st.rebuild_from_template(simple_rebuild("ksef_bza.dbf", "abza.dbf", "abza"));
                st.rebuild_from_template(simple_rebuild("ksef_bz.dbf", "abz.dbf", "abz", true));
            }
            for (const char* f : {"abz.dbf", "abz.fpt", "abza.dbf"}) lib::DEL_FILE(st.s, st.bak() + f);
            for (const char* t : {"ksef_bz", "ksef_bza", "sam_rej"}) st.retag(t);
            documents(st);
            invoices(st);
            lib::DEL_FILE(st.s, st.cFirmDir + "ksef_bzb.dbf");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps

/*
 * Sets the mp flags of ks_kor records by the period kept in v_data and fills their missing name
 * and nip from the client register. It then gives documents in ks_dok, v_p, vd, v_z and ks_kor the
 * document number of the KSeF invoice that has their KSeF number. The period is read first, and
 * flags are set with ks_kor and klient open together. ksef_bs and ksef_bz are searched in the ksef
 * order, and each is retagged beforehand only when its .cdx file is absent.
 */
#include "lib/tables/fields.h"
#include "lib/values/texts.h"
#include "steps/i_26_01_037.h"
#include "steps/breakdown.h"
#include "steps/codes.h"
#include "steps/frame.h"
#include "steps/ksef.h"
#include "steps/steps.h"

namespace qrv::steps {

std::string KLI_NAZWA(const table::WorkArea& kli) {
    const std::string krotka = lib::alltrim(kli.value("nazwa_sk").str());
    const std::string pelna = lib::alltrim(kli.value("nazwa_pl").str());
    // The full name is used only when it is more than 5 characters longer than the short one: a
    // 3-character short name with a 14-character full name takes the full name, but with an
    // 8-character full name it takes the short one. The result is padded or cut to 80 characters.
    std::string name = lib::USUN_SPACJE(pelna.size() > krotka.size() + 5 ? pelna : krotka);
    name.resize(80, ' ');
    return name;
}

namespace {

struct Period {
    rt::Date start, end;
    // An empty date is earlier than any other.
    bool holds(rt::Date d) const { return !(d < start) && !(d > end); }
};

Period period(Step& st) {
    Period p;
    {
        lib::AliasCloser closer(st.s, {"vdat"});
        table::WorkArea& v = st.open("v_data.dbf", "vdat");
        if (!v.eof()) {
            p.start = v.value("mp_od").date();
            p.end = v.value("mp_do").date();
        }
    }
    const rt::Date later = st.s.clock->today() + 1000;
    // When both dates are empty, the start becomes 1000 past today and the end stays empty. An
    // empty start with an end set takes every date up to that end.
    if (p.start.empty() && p.end.empty()) {
        p.start = later;  // no date lies in the period
    } else if (p.end.empty()) {
        p.end = later;
    }
    return p;
}

void flags(Step& st, const Period& p) {
    table::WorkArea& kso = st.open("ks_kor.dbf", "kso");
    table::WorkArea& kli = st.open_in(st.cFirmDir + "klient\\", "klient.dbf", "kli", "lpp");
    st.s.workspace.select("kso");
    walk(kso, [&](table::WorkArea& r) {
        const bool inside = p.holds(r.value("d_dok").date());
        // A record with a nip is settled here: inside the period an "R" on side N becomes "T";
        // outside it mp becomes "N" on either side unless typr is "X".
        if (!text_of(r, "nip").empty()) {
            if (inside) {
                if (text_of(r, "strona") == "N" && text_of(r, "mp") == "R") r.put("mp", rt::Value("T"));
            } else if (text_of(r, "typr") != "X") {
                r.put("mp", rt::Value("N"));
            }
            return;
        }
        // The client's name and nip are taken only when its record holds a nip, so the test below
        // sees the digits just filled in.
        if (!text_of(r, "lpp_k").empty() && kli.seek(r.value("lpp_k"), false) && kli.found() &&
            !text_of(kli, "nip").empty()) {
            r.put("nazwa", rt::Value(KLI_NAZWA(kli)));
            r.put("nip", rt::Value(lib::ONLY_NUM(kli.value("nip").str())));
        }
        if (!inside) {
            if (text_of(r, "strona") == "N") r.put("mp", rt::Value("N"));
        } else if (text_of(r, "mp") == "R" && text_of(r, "c2") == "T" && text_of(r, "strona") == "N" &&
                   !lib::ONLY_NUM(r.value("nip").str()).empty()) {
            r.put("mp", rt::Value("T"));
        }
    });
    st.close("kso");
    st.close("kli");
}

// The document number of the KSeF invoice with the record's KSeF number. An invoice without a
// number of its own leaves the record's number as it is.
void number_from(table::WorkArea& invoices, table::WorkArea& r, std::string_view field) {
    if (text_of(r, "nr_ksef").empty()) return;
    if (!(invoices.seek(r.value("nr_ksef"), false) && invoices.found())) return;
    if (text_of(invoices, "nr_dok").empty()) return;
    r.put(field, invoices.value("nr_dok"));
}

void document_numbers(Step& st) {
    table::WorkArea& bs = st.open("ksef_bs.dbf", "bs", "ksef");
    table::WorkArea& bz = st.open("ksef_bz.dbf", "bz", "ksef");
    auto pass = [&](const char* file, const char* alias, auto&& each) {
        walk(st.open(file, alias), each);
        st.close(alias);
    };
    pass("ks_dok.dbf", "dok", [&](table::WorkArea& r) {
        const std::string tk = text_of(r, "tk");
        // R and W documents are skipped; P documents take the sales invoice number, and every
        // other type takes the purchase one.
        if (in_codes(tk, "R,W")) return;
        number_from(tk == "P" ? bs : bz, r, "nr_dok");
    });
    pass("v_p.dbf", "vp", [&](table::WorkArea& r) { number_from(bs, r, "nrfak"); });
    pass("vd.dbf", "vd", [&](table::WorkArea& r) {
        const std::string pz = text_of(r, "pz");
        if (pz == "P") number_from(bs, r, "nrdok");
        if (pz == "Z") number_from(bz, r, "nrdok");
    });
    pass("v_z.dbf", "vz", [&](table::WorkArea& r) { number_from(bz, r, "nrfak"); });
    pass("ks_kor.dbf", "kso",
         [&](table::WorkArea& r) { number_from(text_of(r, "strona") == "N" ? bs : bz, r, "nrfak"); });
    st.close("bs");
    st.close("bz");
}

}  // namespace

bool I_26_01_037(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "037", .ksef = KsefFolders::first};
    run_step(
        def,
        [](Step& st) {
            st.retag("klient\\klient");
            flags(st, period(st));
            st.retag("ks_kor");
            for (const char* t : {"ksef_bs", "ksef_bz"})
                if (!st.has(std::string(t) + ".cdx")) st.retag(t);
            document_numbers(st);
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps

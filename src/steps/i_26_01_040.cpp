/*
 * Cleans three tables. Each v_p record whose KSeF number finds a ksef_bs invoice of type ZAL gets
 * p47 "Z". Each ksef_bz header has every CHR(0) in opis turned into a blank, and a header with
 * is_marza "T" and an empty n_eur takes b_eur as n_eur. Each v_opis record with CHR(0) in dok gets
 * the cleaned text in both dok and vat. Each table is closed before the next one is opened.
 */
#include <algorithm>
#include <cmath>

#include "lib/values/texts.h"
#include "steps/breakdown.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

namespace {

// CHR(0) replaced by a blank; false when the text holds none.
bool without_nul(std::string& text) {
    // Returning early leaves the text untouched and tells the caller there is nothing to write
    // back; "A\0B" becomes "A B" and the result is true.
    if (text.find('\0') == std::string::npos) return false;
    std::replace(text.begin(), text.end(), '\0', ' ');
    return true;
}

}  // namespace

bool I_26_01_040(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "040", .ksef = KsefFolders::first};
    run_step(
        def,
        [](Step& st) {
            if (!st.has("ksef_bs.cdx")) st.retag("ksef_bs");
            table::WorkArea& bs = st.open("ksef_bs.dbf", "bs", "ksef");
            walk(st.open("v_p.dbf", "vp"), [&](table::WorkArea& r) {
                if (text_of(r, "nr_ksef").empty()) return;
                // typ_fak is trimmed, so a padded "ZAL " still matches; a record with no matching
                // invoice keeps its p47.
                if (bs.seek(r.value("nr_ksef"), false) && bs.found() && lib::alltrim(bs.value("typ_fak").str()) == "ZAL")
                    r.put("p47", rt::Value("Z"));
            });
            st.close("vp");
            st.close("bs");

            walk(st.open("ksef_bz.dbf", "bz"), [&](table::WorkArea& h) {
                std::string opis = h.value("opis").str();
                // The header is written back only when opis really held a CHR(0).
                if (without_nul(opis)) h.put("opis", rt::Value(opis));
                if (text_of(h, "is_marza") != "T") return;
                // n_eur counts as empty when its magnitude is under prog_zera; an n_eur with an
                // amount is kept.
                if (std::fabs(num(h, "n_eur")) < prog_zera) h.put("n_eur", h.value("b_eur"));
            });
            st.close("bz");

            // A cleaned description is also the record's VAT text.
            walk(st.open("v_opis.dbf", "opis"), [&](table::WorkArea& r) {
                std::string dok = r.value("dok").str();
                // Records without CHR(0) are skipped, so their vat text is never overwritten with
                // dok.
                if (!without_nul(dok)) return;
                r.put("dok", rt::Value(dok));
                r.put("vat", rt::Value(dok));
            });
            st.close("opis");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps

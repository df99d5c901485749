/*
 * Sets mp back to "T" on ks_kor records marked "R" that have c2 "T", side N and a nip holding any
 * digit, then retags ks_kor.
 */
#include "lib/values/texts.h"
#include "steps/frame.h"
#include "steps/steps.h"

namespace qrv::steps {

bool I_26_01_029(Session& s, const RunContext& run, const std::string& cFirmDir, const std::string& cProgDir,
                 const std::string& cDataDir, const std::string& cWersja) {
    static const StepDef def{.number = "029"};
    run_step(
        def,
        [](Step& st) {
            walk(st.open("ks_kor.dbf", "kso"), [](table::WorkArea& kso) {
                // Step 016 marks with "R" such records whose nip has other than ten digits; only
                // those without any digit keep the mark after this.
                if (text_of(kso, "mp") == "R" && text_of(kso, "c2") == "T" && text_of(kso, "strona") == "N" &&
                    !lib::ONLY_NUM(kso.value("nip").str()).empty())
                    kso.put("mp", rt::Value("T"));
            });
            st.close("kso");
            st.retag("ks_kor");
            return Outcome::stamp;
        },
        s, run, cFirmDir, cProgDir, cDataDir, cWersja);
    return true;
}

}  // namespace qrv::steps

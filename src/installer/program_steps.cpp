#include "installer/program_steps.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "installer/program_update.h"
#include "lib/files/files.h"
#include "lib/tables/fields.h"
#include "lib/tables/table_access.h"
#include "lib/values/texts.h"
#include "platform/fs/file_handle.h"
#include "platform/runtime/error.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"

namespace qrv::installer {

using namespace qrv::literals;

namespace {

constexpr std::string_view kFirstTemplates[] = {"ew_kas.txt", "crm_12a.txt", "drk_z52.txt", "inw_f3b.txt",
                                                "mp_zus1.txt", "p_11sum1.txt", "rnw_f3b.txt", "v_pr01.txt",
                                                "v_pr3.txt", "wroz_7.txt"};

// Screens, templates and forms that version 26.01.001 dropped; a kit may still carry some of them,
// so they go after the kit's folders were copied in.
constexpr std::string_view kFirstErased[] = {
    "mask\\01_01_01.scn", "mask\\01_01_02.scn", "mask\\01_01_03.scn", "mask\\01_01_04.scn",
    "mask\\01_01_05.scn", "mask\\01_01_06.scn", "mask\\01_01_07.scn", "mask\\01_01_08.scn",
    "mask\\01_01_09.scn", "mask\\01_01_10.scn", "mask\\02_01_01.scn", "mask\\02_01_02.scn",
    "mask\\02_02_01.scn", "mask\\02_02_02.scn", "mask\\02_03_01.scn", "mask\\02_03_02.scn",
    "mask\\02_04_01.scn", "mask\\03_03_01.scn", "mask\\03_03_02.scn", "mask\\03_03_04.scn",
    "mask\\03_04_01.scn", "mask\\03_05_01.scn", "mask\\03_05_02.scn", "mask\\04_01_01.scn",
    "mask\\04_02_01.scn", "mask\\04_03_01.scn", "mask\\04_04_01.scn", "mask\\05_01_01.scn",
    "mask\\05_01_02.scn", "mask\\05_01_03.scn", "mask\\05_01_04.scn", "mask\\05_01_05.scn",
    "mask\\06_01_02.scn", "mask\\07_01_01.scn", "mask\\07_01_02.scn", "mask\\08_01_02.scn",
    "mask\\08_01_03.scn", "mask\\08_01_04.scn", "mask\\08_01_05.scn", "mask\\08_01_06.scn",
    "mask\\08_01_07.scn", "mask\\08_01_08.scn", "mask\\08_01_09.scn", "mask\\08_02_01.scn",
    "mask\\08_03_01.scn", "mask\\08_03_02.scn", "mask\\09_01_01.scn", "mask\\09_02_01.scn",
    "mask\\09_03_01.scn", "mask\\09_04_01.scn", "mask\\09_04_02.scn", "mask\\09_05_01.scn",
    "mask\\09_07_01.scn", "mask\\09_08_01.scn", "mask\\09_09_01.scn", "mask\\09_09_02.scn",
    "mask\\10_01_02.scn", "mask\\10_01_03.scn", "mask\\10_01_04.scn", "mask\\10_02_01.scn",
    "mask\\10_03_01.scn", "mask\\10_03_02.scn", "mask\\10_03_03.scn", "mask\\11_01_01.scn",
    "mask\\11_01_02.scn", "mask\\11_01_03.scn", "mask\\11_01_04.scn", "mask\\11_01_05.scn",
    "mask\\11_02_01.scn", "mask\\11_03_01.scn", "mask\\12_01_01.scn", "mask\\12_02_01.scn",
    "mask\\12_02_02.scn", "mask\\12_02_03.scn", "mask\\12_04_01.scn", "mask\\12_05_01.scn",
    "mask\\12_06_01.scn", "mask\\12_08_01.scn", "mask\\12_09_01.scn", "mask\\12_10_01.scn",
    "mask\\12_11_01.scn", "mask\\12_12_01.scn", "mask\\12_13_01.scn", "mask\\13_01_01.scn",
    "mask\\13_02_01.scn", "mask\\14_01_01.scn", "mask\\14_01_02.scn", "mask\\14_02_01.scn",
    "mask\\14_02_02.scn", "mask\\14_04_01.scn", "mask\\15_01_01.scn", "mask\\15_02_01.scn",
    "mask\\16_01_01.scn", "mask\\17_01_01.scn", "mask\\17_02_01.scn", "mask\\18_01_01.scn",
    "mask\\19_01_01.scn", "mask\\19_01_02.scn", "mask\\19_02_01.scn", "mask\\dpitu.scn", "mask\\dpito.scn",
    "mask\\kinder.scn", "mask\\pit_imp.scn", "mask\\pit_opp.scn", "mask\\pit_pwz.scn", "mask\\pit_pwzz.scn",
    "mask\\ptree1.scn", "mask\\ptree2.scn", "mask\\ptree3.scn", "txt\\pit_dsf.txt", "txt\\pit_op.txt",
    "txt\\pit_opp.txt", "txt\\pit_pito.txt", "txt\\pit_str.txt", "txt\\pit_u.txt", "txt\\pit_zap.txt",
    "txt\\pit_zes.txt", "txt\\rap_26l.txt", "txt\\rap_28l.txt", "txt\\rap_36l.txt", "txt\\rap_37l.txt",
    "varnmon\\dsf_2.txt", "varnmon\\p28_26.txt", "varnmon\\p28b_20.txt", "varnmon\\p28s_26.txt",
    "varnmon\\p2k_9.txt", "varnmon\\p36_31.txt", "varnmon\\p36l_20.txt", "varnmon\\p36ls_20.txt",
    "varnmon\\p36s_31.txt", "varnmon\\p37_30.txt", "varnmon\\p38_16.txt", "varnmon\\p39_12.txt",
    "varnmon\\pcsr_1.txt", "varnmon\\pcsrs_1.txt", "varnmon\\pd_31.txt", "varnmon\\pdz_2.txt",
    "varnmon\\pip_5.txt", "varnmon\\pitb_21.txt", "varnmon\\pitbr_7.txt", "varnmon\\pm_10.txt",
    "varnmon\\pmit_2.txt", "varnmon\\po_28.txt", "varnmon\\prb_2.txt", "varnmon\\prbs_2.txt",
    "varnmon\\pwz_2.txt", "varnmon\\pwzr_2.txt", "varnmon\\pzg_8.txt",
};

// Each kNNN array is the template list of step 26.01.NNN in kSteps. k004 and k051 share
// p_sum4.txt, and k016 and k055 hold the same four names; kit_templates lists each of these once.
constexpr std::string_view k004[] = {"p_sum4.txt"};
constexpr std::string_view k005[] = {"st_1p.txt", "st_1b.txt"};
constexpr std::string_view k006[] = {"folio.txt", "folio_a.txt", "folio_b.txt"};
constexpr std::string_view k008[] = {"foliok.txt"};
constexpr std::string_view k014[] = {"oss_ewi1.txt", "oss_ewi2.txt"};
constexpr std::string_view k016[] = {"fakkor.txt", "fakkor_zw.txt", "faktura.txt", "faktura_zw.txt"};
constexpr std::string_view k025[] = {"kso_1.txt"};
constexpr std::string_view k027[] = {"vz_10.txt", "vz_20.txt", "vz_30.txt"};
constexpr std::string_view k028[] = {"pl_uzl1.txt"};
constexpr std::string_view k030[] = {"rfolio1.txt"};
constexpr std::string_view k034[] = {"ksef_z1.txt", "ksef_zs.txt", "ksef_zz.txt"};
constexpr std::string_view k041[] = {"p_lst2.txt", "p_lst3.txt"};
constexpr std::string_view k045[] = {"mg_drk.txt"};
constexpr std::string_view k046[] = {"vu1.txt"};
constexpr std::string_view k051[] = {"p_sum4.txt"};
constexpr std::string_view k054[] = {"f_kraj.txt", "f_marza.txt", "f_eksp.txt", "kor_eks.txt", "kor_kraj.txt", "kor_mar.txt"};
constexpr std::string_view k055[] = {"fakkor.txt", "fakkor_zw.txt", "faktura.txt", "faktura_zw.txt"};
constexpr std::string_view k059[] = {"inf_f1.txt", "inf_f1a.txt", "ksef_z1.txt", "ksef_zs.txt"};
constexpr std::string_view k066[] = {"folio_b.txt", "frazem.txt"};
constexpr std::string_view k067[] = {"folio.txt", "folio_a.txt", "folio_a1.txt", "folio_b.txt", "folio_b1.txt", "folio1.txt", "folio1u.txt", "foliow.txt", "frazem.txt", "jpk_s1n.txt", "jpk_s2n.txt", "jpk_z1.txt", "jpk_z2.txt", "jpk_z3.txt", "v_pom.txt", "v_rekl.txt", "v_zap1.txt"};
constexpr std::string_view k069[] = {"puw_1.txt"};

constexpr ProgramStep kSteps[] = {
    {"26.01.001", {}, false, StepLogs::None},
    {"26.01.004", k004, false, StepLogs::None},
    {"26.01.005", k005, true, StepLogs::None},
    {"26.01.006", k006, false, StepLogs::None},
    {"26.01.007", {}, false, StepLogs::None},
    {"26.01.008", k008, false, StepLogs::None},
    {"26.01.014", k014, true, StepLogs::None},
    {"26.01.016", k016, true, StepLogs::None},
    {"26.01.024", {}, false, StepLogs::None},
    {"26.01.025", k025, false, StepLogs::None},
    {"26.01.027", k027, false, StepLogs::None},
    {"26.01.028", k028, false, StepLogs::None},
    {"26.01.029", {}, false, StepLogs::None},
    {"26.01.030", k030, false, StepLogs::Database},
    {"26.01.034", k034, false, StepLogs::Program},
    {"26.01.041", k041, false, StepLogs::Database},
    {"26.01.045", k045, false, StepLogs::Program},
    {"26.01.046", k046, false, StepLogs::Program},
    {"26.01.051", k051, false, StepLogs::Program},
    {"26.01.054", k054, false, StepLogs::Program},
    {"26.01.055", k055, false, StepLogs::Program},
    {"26.01.059", k059, false, StepLogs::Program},
    {"26.01.066", k066, false, StepLogs::Program},
    {"26.01.067", k067, false, StepLogs::Program},
    {"26.01.069", k069, false, StepLogs::Program},
};

// Marks deleted the rows of "str\wzorce.dbf" that name one of the templates; a row another user
// holds stays as it is. A list the host will not let be opened or read, or a row lock it refuses
// otherwise, is a failed entry: the rows would stay unmarked for good.
void drop_template_rows(Session& s, std::string_view db_dir, std::span<const std::string_view> names,
                        Failures& failed) {
    const std::string folder = std::string(db_dir) + "str\\";
    rt::RuntimeError why("");
    // The explicit close at the end sits inside the try, so a refusal raised by it reaches the
    // catch as a write failure.
    lib::AliasCloser close(s, {"wzorce"});
    if (!lib::S_OTWORZ(s, folder, "wzorce", "wzorce", {}, &why)) {
        // A list that is not there has no rows to mark, and its absence is not a failure.
        if (!lib::table_not_there(why))
            failed.push_back(
                failed_because(std::string("Nie można otworzyć pliku"_pl), folder + "wzorce.dbf", why.osCode));
        return;
    }
    auto& w = lib::area_of(s, "wzorce");
    try {
        for (w.go_top(); !w.eof(); w.skip()) {
            // The field is trimmed and lowered through code page 852 before the comparison, so a
            // row holding " FOLIO.TXT " matches folio.txt.
            const std::string plik = text::lower852(lib::alltrim(w.value("plik").str()));
            bool named = false;
            // names holds only the templates this step copied, so a row naming a template the kit
            // lacked stays unmarked.
            for (auto n : names) named = named || plik == n;
            if (!named) continue;
            if (!w.rlock()) {
                // errno is read at once, before another call can change it. A lock refused because
                // another open holds the row skips that row; any other refusal ends the walk with
                // one failure.
                if (const int refused = errno; !io::held_by_another_open(refused)) {
                    failed.push_back(
                        failed_because(std::string("Nie można zablokować rekordu"_pl), folder + "wzorce.dbf", refused));
                    return;
                }
                continue;
            }
            // Each marked row is unlocked straight away, so at most one row is held at a time.
            w.delete_record();
            w.unlock();
        }
        close.close();
    } catch (const rt::RuntimeError& e) {
        // The rows read, marked and written back as the list is walked.
        failed.push_back(failed_because(std::string(e.genCode == rt::kGenRead || e.genCode == rt::kGenCorruption
                                                        ? "Nie można odczytać pliku"_pl
                                                        : "Nie można zapisać pliku"_pl),
                                        folder + "wzorce.dbf", e.osCode));
    }
}

// A template the kit does not carry is passed over: the program keeps the one it has. Only a
// template the kit holds and that could not be put in place is a failure.
enum class Copied { Yes, NotInKit, Failed };

// A template of the kit, ".\txt\" and its name.
std::string kit_template(std::string_view name) { return ".\\txt\\" + std::string(name); }

// On Failed errno holds the host's error number. A look at the kit's template that the host refuses
// says nothing of whether the kit carries it: that is a failure too, not a template passed over.
Copied copy_kit_template(Session& s, std::string_view name, const std::string& prog) {
    const std::string source = kit_template(name);
    if (!s.files->file_exists(source)) {
        errno = s.files->look_error();
        return errno == 0 ? Copied::NotInKit : Copied::Failed;
    }
    return lib::FCOPY(s, source, prog + "txt\\" + std::string(name)) ? Copied::Yes : Copied::Failed;
}

// Unlike later steps, this one removes the whole str\wzorce.dbf instead of marking rows, and it
// leaves the database folder's template copies in place.
void run_first_step(Session& s, std::string_view prog_dir, std::string_view db_dir, Failures& failed) {
    const std::string prog(prog_dir);
    lib::DEL_FILE(s, std::string(db_dir) + "str\\wzorce.dbf");
    for (auto name : kFirstTemplates)
        if (copy_kit_template(s, name, prog) == Copied::Failed)
            failed.push_back(failed_copy(kit_template(name), errno));
    // Erasures add nothing to failed, so a file that stays does not hold the step open.
    for (auto name : kFirstErased) s.files->erase(prog + std::string(name));
}

}  // namespace

std::span<const ProgramStep> program_steps() { return kSteps; }
std::span<const std::string_view> first_step_templates() { return kFirstTemplates; }
std::span<const std::string_view> first_step_erased() { return kFirstErased; }

// The first step's templates come first, then each later name at its first appearance. std::find
// keeps each name once, so p_sum4.txt from k004 and k051 appears a single time.
std::vector<std::string> kit_templates() {
    std::vector<std::string> out(std::begin(kFirstTemplates), std::end(kFirstTemplates));
    for (const auto& step : kSteps)
        for (auto name : step.templates)
            if (std::find(out.begin(), out.end(), name) == out.end()) out.emplace_back(name);
    return out;
}

Failures run_program_step(Session& s, const ProgramStep& step, std::string_view prog_dir, std::string_view db_dir) {
    Failures failed;
    // The first step is recognised by a version equal to kSteps[0]'s, and it runs run_first_step
    // instead of the template loop.
    if (step.version == kSteps[0].version) {
        run_first_step(s, prog_dir, db_dir, failed);
        return failed;
    }
    // Only templates actually copied are collected, so rows naming a template the kit lacked keep
    // pointing at the customised copy that still exists.
    std::vector<std::string_view> replaced;
    for (auto name : step.templates) {
        // A customised copy in the database folder would hide the new template from the program;
        // while the old template stays, the customised copy is still the one the user wants.
        switch (copy_kit_template(s, name, std::string(prog_dir))) {
            case Copied::Yes: {
                // A copy that stays hides the new template for good: the step is not done.
                const std::string copy = std::string(db_dir) + "txt\\" + std::string(name);
                // A failed delete is recorded, yet the name still goes into replaced, so its
                // wzorce row is still marked.
                if (!lib::DEL_FILE(s, copy))
                    failed.push_back(
                        failed_because(std::string("Nie można usunąć pliku"_pl), copy, s.files->last_error()));
                replaced.push_back(name);
                break;
            }
            case Copied::NotInKit: break;
            // errno here is the value copy_kit_template left.
            case Copied::Failed: failed.push_back(failed_copy(kit_template(name), errno)); break;
        }
    }
    if (step.wzorce_rows) drop_template_rows(s, db_dir, replaced, failed);
    // Database clears db_dir + logs\*.txt and Program clears prog_dir + logs\*.txt; delete_listed
    // adds a failure for a folder that cannot be listed.
    if (step.logs != StepLogs::None)
        delete_listed(s, std::string(step.logs == StepLogs::Database ? db_dir : prog_dir) + "logs\\", "*.txt", failed);
    // Only an empty list lets WIN2WIN record the step in its update note.
    return failed;
}

}  // namespace qrv::installer

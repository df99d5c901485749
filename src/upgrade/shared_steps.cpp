#include "upgrade/shared_steps.h"

#include <array>
#include <cerrno>

#include "lib/files/files.h"
#include "lib/files/table_swap.h"
#include "lib/tables/fields.h"
#include "lib/tables/indexon.h"
#include "lib/tables/table_access.h"
#include "platform/runtime/error.h"
#include "platform/text/literal.h"

namespace qrv::upgrade {
namespace {

using namespace qrv::literals;

using sv = std::string_view;

constexpr std::array<sv, 12> kDel001{"pt.dbf",        "pt.fpt",    "fak.dbf",   "faka.dbf",
                                     "crm_upc.dbf",   "firmy.dbf", "ksf_s.dbf", "ksf_sa.dbf",
                                     "d_key.pem",     "p_key.pem", "t_key.pem", "tokeninit.xml"};
constexpr std::array<sv, 24> kCopy001{
    "ksef_dat.dbf", "sam_cena.dbf", "st_limit.dbf", "inf_fir.dbf", "rnf_fir.dbf",   "firma.dbf",
    "lic_ods.dbf",  "p_fmc.dbf",    "v_wystaw.dbf", "v_rok.dbf",   "v_kor.dbf",     "st_data.dbf",
    "v_data.dbf",   "pr_mc.dbf",    "p_kals.dbf",   "p_kalw.dbf",  "p_fpar.dbf",    "p_dat.dbf",
    "data.dbf",     "br_cfg.dbf",   "p_fron_p.dbf", "enova_st.xlsx", "wersje.dbf",  "wersja.dbf"};
constexpr std::array<sv, 5> kCopy003{"firma.dbf", "v_inne.dbf", "v_jpkd.dbf", "v_jpke.dbf", "v7_jpk.dbf"};
constexpr std::array<sv, 1> kCopy006{"folio.dbf"};
constexpr std::array<sv, 5> kCopy007{"sld_buff.dbf", "ksef_bs.dbf", "ksef_bsa.dbf", "ksef_bs.fpt", "v_oss.dbf"};
constexpr std::array<sv, 1> kCopy008{"vqx_imp.dbf"};
constexpr std::array<sv, 2> kCopy015{"ksef_nip.dbf", "ksef_p.dbf"};
constexpr std::array<sv, 1> kCopy027{"ksefz.xlsx"};
constexpr std::array<sv, 5> kCopy030{"data.dbf", "idw_lst.dbf", "ks_dok.dbf", "rfolio.dbf", "rk_200.dbf"};
constexpr std::array<sv, 4> kCopy032{"afaktury.cfg", "ksef_bs.dbf", "ksef_bs.fpt", "ods_tab.dbf"};
constexpr std::array<sv, 1> kCopy038{"platnik.dbf"};
constexpr std::array<sv, 2> kCopy045{"v_p.dbf", "vd.dbf"};
constexpr std::array<sv, 1> kCopy046{"v_uni.dbf"};
constexpr std::array<sv, 1> kDel048{"ksef_bzb.dbf"};
constexpr std::array<sv, 1> kCopy049{"ksef_bza.dbf"};
constexpr std::array<sv, 2> kCopy051{"ksef_bz.dbf", "ksef_bz.fpt"};
constexpr std::array<sv, 1> kCopy053{"p_fron_p.dbf"};
constexpr std::array<sv, 1> kCopy055{"ksef_bzs.dbf"};
constexpr std::array<sv, 1> kCopy058{"vat_ptu.dbf"};
constexpr std::array<sv, 1> kCopy059{"_limity.dbf"};
constexpr std::array<sv, 1> kCopy061{"mtua.dbf"};
constexpr std::array<sv, 1> kCopy066{"wspolnik.dbf"};
constexpr std::array<sv, 2> kCopy069{"st_gn.dbf", "enova_st.xlsx"};
constexpr std::array<sv, 2> kCopy070{"kraje.dbf", "ue.dbf"};

const std::array<SharedStep, 24> kSteps{{
    {"001", kDel001, kCopy001},
    {"003", {}, kCopy003},
    {"005", {}, {}},
    {"006", {}, kCopy006},
    {"007", {}, kCopy007, true},
    {"008", {}, kCopy008},
    {"015", {}, kCopy015},
    {"027", {}, kCopy027},
    {"030", {}, kCopy030},
    {"032", {}, kCopy032},
    {"038", {}, kCopy038},
    {"045", {}, kCopy045},
    {"046", {}, kCopy046},
    {"048", kDel048, {}},
    {"049", {}, kCopy049},
    {"051", {}, kCopy051},
    {"053", {}, kCopy053},
    {"055", {}, kCopy055},
    {"058", {}, kCopy058},
    {"059", {}, kCopy059},
    {"061", {}, kCopy061},
    {"066", {}, kCopy066},
    {"069", {}, kCopy069},
    {"070", {}, kCopy070},
}};

}  // namespace

std::span<const SharedStep> shared_steps() { return kSteps; }

bool copy_from_kit(Session& s, std::string_view name, const std::string& cStrDir) {
    const std::string source = ".\\str\\" + std::string(name);
    if (!lib::file_there(s, source)) return false;
    std::string failed;
    if (lib::FCOPY(s, source, cStrDir, &failed)) return true;
    const int os = errno;
    // The kit's file the host would not let be read is named, else the copy it was to replace.
    throw rt::RuntimeError(std::string("Nie można skopiować pliku"_pl), rt::kGenCreate,
                           failed == source ? source : cStrDir + std::string(name), "FCOPY", os);
}

void delete_from_database(Session& s, const std::string& file) {
    if (lib::DEL_FILE(s, file)) return;
    throw rt::RuntimeError(std::string("Nie można usunąć pliku"_pl), rt::kGenWrite, file, "DEL_FILE",
                           s.files->last_error());
}

void run_shared_step(Session& s, const SharedStep& step, const std::string& cDbDir) {
    const std::string str = cDbDir + "str\\";
    for (sv name : step.deleted) delete_from_database(s, str + std::string(name));
    for (sv name : step.copied) copy_from_kit(s, name, str);
    // A database without the rates table has no index to build, and its steps convert without one.
    if (step.reindex_euro && lib::file_there(s, str + "euro.dbf")) rebuild_rates_index(s, str);
}

void rebuild_rates_index(Session& s, const std::string& cStrDir) {
    static const lib::TagDef kDat[] = {{"dat", "dtos(data)"}};
    std::string why;
    if (int os = 0; lib::INDEXON(s, cStrDir + "euro", kDat, &why, &os) != 0)
        throw rt::RuntimeError(why, rt::kGenCreate, cStrDir + "euro.cdx", "INDEXON", os);
}

void run_shared_steps(Session& s, std::string_view cDbVersion, const std::string& cDbDir) {
    for (const SharedStep& step : kSteps)
        if (cDbVersion < "026.01." + std::string(step.number)) run_shared_step(s, step, cDbDir);
}

namespace {

[[noreturn]] void swap_failed(const std::string& table, int os_code) {
    throw rt::RuntimeError(std::string("Nie można podmienić tabeli"_pl), rt::kGenWrite, table, "PUB_26_01_059", os_code);
}

}  // namespace

void PUB_26_01_059(Session& s, const std::string& cDbDir) {
    const std::string pub = cDbDir + "public\\";
    // A widened copy that an earlier run could not put in place goes in now, or goes for good when
    // the table has been written to since; either way the width below tells whether to widen. A
    // swap that still cannot be finished fails the run, which leaves the version record where it
    // is, so the next run comes back here.
    if (int os = 0; !lib::finish_table_swap(s, pub + "limity.dbf", nullptr, &os)) swap_failed(pub + "limity.dbf", os);
    // Only a table that is not there has nothing to widen: one the host will not let be read may
    // well need it.
    if (rt::RuntimeError why(""); !lib::OTWORZ(s, pub, "limity.dbf", "lim", {}, &why)) {
        if (lib::table_not_there(why)) return;
        throw why;
    }
    int width = 0;
    {
        lib::AliasCloser close(s, {"lim"});
        width = lib::area_of(s, "lim").field_len(5);
    }
    if (width >= 15) return;

    // The widened table is built whole beside the old one; the old one is only ever replaced.
    const std::string staged = pub + "alimity.dbf";
    const std::string templ = cDbDir + "str\\_limity.dbf";
    if (!lib::file_there(s, templ))
        throw rt::RuntimeError(std::string("Brak wzorca tabeli"), rt::kGenOpen, templ, "PUB_26_01_059");
    // The template is there: a copy that fails is the host's refusal of its read or of the staged
    // table, whichever it names.
    if (std::string failed; !lib::FCOPY(s, templ, staged, &failed))
        throw rt::RuntimeError(std::string("Nie można skopiować pliku"_pl), rt::kGenCreate,
                               failed.empty() ? staged : failed, "PUB_26_01_059", errno);
    {
        lib::AliasCloser close(s, {"alim"});
        rt::RuntimeError why(std::string("Nie można otworzyć tabeli"_pl), rt::kGenOpen, staged, "PUB_26_01_059");
        if (!lib::OTWORZ(s, pub, "alimity.dbf", "alim", {}, &why)) throw why;
        lib::area_of(s, "alim").import_from(lib::host_file(s, pub + "limity.dbf", "PUB_26_01_059"));
    }
    int os = 0;
    bool changed = false;
    if (lib::swap_in_table(s, staged, pub + "limity.dbf", &os, nullptr, &changed)) return;
    if (changed) throw lib::table_changed(pub + "limity.dbf", "PUB_26_01_059");
    swap_failed(pub + "limity.dbf", os);
}

}  // namespace qrv::upgrade

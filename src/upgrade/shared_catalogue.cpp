// The catalogue of the shared indexes, as data.
#include <array>

#include "upgrade/shared_indexes.h"

namespace qrv::upgrade {
namespace {

using R = lib::CatalogueRow;
// Folder prefix of a row; NTX_PUB puts cDbDir before it and the table name after it, so "str\\"
// with "euro" gives cDbDir + "str\\euro" (+ ".dbf" / ".cdx").
constexpr std::string_view S = "str\\";
constexpr std::string_view P = "public\\";

// Rows in rebuild order; each pairs a tag name with its key expression. The bool inside R is
// only_when_present: when true, an absent table is not reported missing. The trailing fields
// default to counted = true and bar_steps = 0. "z52_rok" is the one row with counted false, so a
// failed rebuild of it neither enters the error sum nor blocks the payment sums. The payment sums
// rely on these keys: "pf" opened on "rmc" (pit+rmc+nrfir) puts one key's duplicates next to each
// other, and "pit_zap" on "lpf" (lpp_f+dtos(data_z)) lets a seek on a parent's lpp land on its
// first payment row.
const std::array<SharedIndexRow, 43> kCatalogue{{
    {S, R{"min_zus", false, {{{"rmc", "rok+mc"}}}}},
    {S, R{"pit_opp", false, {{{"krs", "krs"}, {"naz", "left(miasto,15)"}}}}},
    {S, R{"euro", false, {{{"dat", "dtos(data)"}}}}},
    {S, R{"ebc_euro", false, {{{"dat", "data"}}}}},
    {S, R{"gus_m", false, {{{"ntx", "nazwa"}}}}},
    {S, R{"gus_w", false, {{{"ntx", "nr_w"}}}}},
    {S, R{"gus_p", false, {{{"ntx", "nr_p"}}}}},
    {S, R{"gus_g", false, {{{"ntx", "nr_g"}}}}},
    {S, R{"gus_d", false, {{{"ntx", "nr_d"}}}}},
    {S, R{"zawody", false, {{{"kod", "kod"}}}}},
    {S, R{"zus_o", false, {{{"lpp", "lpp"}}}}},
    {S, R{"zus_m", false, {{{"lpp", "lpp"}}}}},
    {S, R{"p_wolne", false, {{{"dat", "od_daty"}}}}},
    {S, R{"us", false, {{{"lpp", "lpp"}, {"naz", "us_m"}}}}},
    {S, R{"ods_tab", false, {{{"dat", "data"}}}}},
    {S, R{"wzorce", true, {{{"lpp", "nazwa+plik"}}}}, true, 1},
    {P, R{"fpit", false, {{{"lpp", "lpp"}, {"nrf", "pit+nrfir+rmc"}, {"rmc", "pit+rmc+nrfir"}}}}},
    {P, R{"qrv_lpc", false, {{{"nip", "kp+nip+rmc"}}}}},
    {P, R{"z52_rok", true, {{{"nip", "nip"}}}}, false, 1},
    {P,
     R{"pit_zap",
       false,
       {{{"lpp", "lpp"}, {"lpf", "lpp_f+dtos(data_z)"}, {"lpw", "lpp_w+dtos(data_z)"}, {"dat", "dtos(data_z)"}}}},
     true,
     1},
    {P, R{"wpit", false, {{{"lpp", "lpp"}, {"nrw", "pit+lpp_o+rmc"}, {"rmc", "pit+rmc+lpp_o"}}}}, true, 1},
    {P, R{"wf", false, {{{"lpp", "lpp"}, {"wf", "lpp_o+nrfir"}, {"fw", "nrfir+lpp_o"}}}}, true, 1},
    {P, R{"own", false, {{{"lpp", "lpp"}}}}},
    {P, R{"fir_dok", false, {{{"lpp", "nr+data"}}}}, true, 1},
    {P, R{"crm_vat", false, {{{"lpp", "lpp"}, {"nrf", "rmc+nrfir"}}}}},
    {P, R{"crm_jpk", false, {{{"lpp", "lpp"}, {"nrf", "rmc+nrfir"}, {"kas", "kas"}}}}},
    {P, R{"nip_list", false, {{{"nip", "ue+nip"}}}}, true, 2},
    {P, R{"crm_vue", false, {{{"lpp", "lpp"}, {"nrf", "rmc+nrfir"}}}}, true, 1},
    {P, R{"crm_p4r", false, {{{"lpp", "lpp"}, {"nrf", "nrfir"}}}}, true, 1},
    {P, R{"crm_pit", false, {{{"lpp", "lpp"}, {"nrf", "rmc+nrfir+lpp_o"}}}}, true, 1},
    {P, R{"crm_zua", false, {{{"lpp", "lpp"}, {"nrf", "rmc+nrfir+id_qrv"}}}}, true, 1},
    {P, R{"crm_rmc", false, {{{"rmc", "modul+komp"}}}}, true, 1},
    {P, R{"crm_p11", false, {{{"lpp", "lpp"}, {"nrf", "nrfir+lpp_p"}, {"upc", "lpp_upc"}}}}, true, 1},
    {P, R{"crm_upc", false, {{{"lpp", "lpp"}, {"glp", "lpp_g+lpp_l+lpp_p"}, {"k", "k"}}}}, true, 1},
    {P, R{"crm_12", false, {{{"lpp", "lpp"}, {"nrf", "nrfir+lpp_o"}}}}, true, 1},
    {P, R{"crm_msg", false, {{{"lpp", "lpp"}, {"odb", "id_o+ndata"}}}}, true, 1},
    {P, R{"fak", false, {{{"lpp", "lpp"}, {"fdk", "str(nrfir0,4,0)+rf+nrdok+przez"}}}}, true, 1},
    {P, R{"faka", false, {{{"lpp", "lpp"}, {"lpf", "lppf"}}}}},
    {P, R{"workus", false, {{{"lpp", "lpp+data"}}}}},
    {P, R{"reminder", false, {{{"lpp", "lpp"}, {"usu", "usu"}, {"ulpp", "u_lpp"}}}}},
    {P, R{"mail_log", false, {{{"lpp", "lpp"}, {"lpu", "lpp_u"}}}}},
    {P, R{"e_lista", false, {{{"lpp", "lpp"}, {"nr", "nr"}}}}},
    {P, R{"limity", false, {{{"nip", "nip+nrfir"}}}}},
}};

}  // namespace

// The span views the namespace-scope array, which lives for the whole program, so callers may keep
// it and see the rows in this order.
std::span<const SharedIndexRow> shared_index_catalogue() { return kCatalogue; }

}  // namespace qrv::upgrade

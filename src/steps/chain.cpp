/*
 * Publishes the company upgrade chain, a fixed table of step numbers, each paired with the
 * function that runs that step. It also adds catalogue rows built from the KSeF tables, which the
 * full re-index of an old company uses. The rows are built once, on the first call to
 * company_steps, and each later call returns the same vector. Each KSeF table that has tags gives
 * one row, named after its file without the extension.
 */
#include "steps/steps.h"

#include <vector>

#include "steps/ksef.h"

namespace qrv::steps {

namespace {

// Each entry pairs a step number with its function, and the numbers rise from entry to entry.
const upgrade::CompanyStep kChain[] = {
    {"001", I_26_01_001},
    {"003", I_26_01_003},
    {"005", I_26_01_005},
    {"006", I_26_01_006},
    {"007", I_26_01_007},
    {"012", I_26_01_012},
    {"013", I_26_01_013},
    {"015", I_26_01_015},
    {"016", I_26_01_016},
    {"017", I_26_01_017},
    {"018", I_26_01_018},
    {"023", I_26_01_023},
    {"024", I_26_01_024},
    {"025", I_26_01_025},
    {"027", I_26_01_027},
    {"029", I_26_01_029},
    {"030", I_26_01_030},
    {"033", I_26_01_033},
    {"034", I_26_01_034},
    {"037", I_26_01_037},
    {"038", I_26_01_038},
    {"040", I_26_01_040},
    {"041", I_26_01_041},
    {"043", I_26_01_043},
    {"045", I_26_01_045},
    {"046", I_26_01_046},
    {"048", I_26_01_048},
    {"049", I_26_01_049},
    {"051", I_26_01_051},
    {"052", I_26_01_052},
    {"053", I_26_01_053},
    {"055", I_26_01_055},
    {"058", I_26_01_058},
    {"059", I_26_01_059},
    {"061", I_26_01_061},
    {"064", I_26_01_064},
    {"066", I_26_01_066},
    {"068", I_26_01_068},
    {"069", I_26_01_069},
    {"070", I_26_01_070},
};

}  // namespace

// kChain lives for the whole run, so whatever the chain refers to stays valid after the call.
upgrade::CompanyChain company_chain() { return kChain; }

upgrade::CompanySteps company_steps() {
    // The KSeF tables in the shape of catalogue rows, for the full re-index of an old company.
    static const std::vector<lib::CatalogueRow> rows = [] {
        std::vector<lib::CatalogueRow> out;
        for (const KsefTable& t : ksef_tables()) {
            // A KSeF table without tags gives no row.
            if (t.tags.empty()) continue;
            // "ksef_bz.dbf" becomes "ksef_bz"; a name without a dot is kept whole, since find
            // gives npos.
            lib::CatalogueRow row{t.file.substr(0, t.file.find('.')), true, {}};
            // Copies up to the smaller of the two counts, so tags beyond the row's slots are
            // dropped.
            for (std::size_t i = 0; i < t.tags.size() && i < row.slots.size(); ++i) row.slots[i] = t.tags[i];
            out.push_back(row);
        }
        return out;
    }();
    return {kChain, rows};
}

}  // namespace qrv::steps

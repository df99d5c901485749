#pragma once
// What the database upgrade run hands down to one company's chain of version steps, and the shape
// of a step. The steps live in a layer above the engine; whoever starts a run passes their chain in.
#include <span>
#include <string>

#include "lib/engine/session.h"
#include "lib/tables/catalogue.h"

namespace qrv::upgrade {

// PRIVATE variables of one database upgrade, visible to every step it calls.
struct RunContext {
    // "," followed by every `kod` of the database's "str\ue.dbf", each followed by ",".
    std::string kraje_ue;
};

// One company step: (cFirmDir, cProgDir, cDataDir, cWersja), every folder ending in "\"; true on
// every path that returns, failures surface as RuntimeError.
using CompanyStepFn = bool (*)(Session& session, const RunContext& run, const std::string& cFirmDir,
                               const std::string& cProgDir, const std::string& cDataDir,
                               const std::string& cWersja);

struct CompanyStep {
    const char* number;  // "001" … "070"; the step brings the company to "026.01." + number
    CompanyStepFn run;
    // The note the step keeps in the company folder while it is not stamped, if any: once the stamp
    // says the step is done, the note is nothing any more.
    const char* note = nullptr;
};

using CompanyChain = std::span<const CompanyStep>;

// What a run takes from the steps' layer: the chain in calling order, and the tag sets of the
// company tables that the company index catalogue leaves out (the KSeF tables); the full re-index
// of an old company deletes their index files too, so it rebuilds them after the catalogue.
struct CompanySteps {
    CompanyChain chain;
    std::span<const lib::CatalogueRow> extra_tags;
};

}  // namespace qrv::upgrade

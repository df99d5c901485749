#include "lib/engine/engine_setup.h"

#include <string>
#include <vector>

#include "lib/engine/message_box.h"
#include "platform/runtime/error.h"
#include "platform/table/dbe.h"
#include "platform/text/collation.h"
#include "platform/text/literal.h"

using namespace qrv::literals;

namespace qrv::lib {

namespace {
const char* date_format_for(const rt::Settings& st) { return st.century ? "yyyy.mm.dd" : "yy.mm.dd"; }

// The engines in the order they are loaded and built, each with the message shown when its step
// fails. A failing step does not stop the set-up: a later open fails in its caller's own handling.
struct EngineStep {
    std::string_view name, data_engine, order_engine;  // no data engine: a load, else a build
    std::string_view message;
};

void load_engines(table::DbeRegistry& dbe, PlainMessageBox& box) {
    const EngineStep steps[] = {
        {"DBFDBE", {}, {}, "Nie mogę załadować DBF-DBE"_pl},
        {"NTXDBE", {}, {}, "Nie mogę załadować NTX-DBE"_pl},
        {"DBFNTX", "DBFDBE", "NTXDBE", "Nie mogę utworzyć DBF-NTX (engine)"_pl},
        {"FOXDBE", {}, {}, "Nie mogę załadować FOX-DBE"_pl},
        {"CDXDBE", {}, {}, "Nie mogę załadować CDX-DBE"_pl},
        {"FOXCDX", "FOXDBE", "CDXDBE", "Nie mogę utworzyć FOX-CDX (engine)"_pl},
    };
    for (const EngineStep& step : steps) {
        bool ok = step.data_engine.empty() ? dbe.load(step.name, true)
                                           : dbe.build(step.name, step.data_engine, step.order_engine);
        if (!ok) box.ALERT(step.message, {"OK"});
    }
}
}  // namespace

void DBESYS(Session& s) {
    rt::Settings& st = s.settings;
    st.set(43, 1);
    st.set(rt::kSetDateFormat, date_format_for(st));
    st.set(41, 0);
    // User collation 16, made current: the Polish alphabet order for comparison, sorting and
    // every index.
    s.workspace.set_collation(text::polish_collation());
    table::DbeRegistry& dbe = s.workspace.dbe();
    load_engines(dbe, *s.message_box);
    dbe.set_default("FOXCDX");
    dbe.info(1, 1011, true);
    dbe.info(2, 6, 2);
    dbe.info(2, 1007, 2);
}

void STARTINIT(Session& s) {
    rt::Settings& st = s.settings;
    st.set(14, 100);
    st.set(rt::kSetCentury, "ON");
    st.set(rt::kSetDateFormat, date_format_for(st));
    st.set(rt::kSetDecimals, 0);
    st.set(rt::kSetDeleted, "ON");
    st.set(rt::kSetExact, "ON");
    st.set(39, "OFF");
    st.set(rt::kSetScoreboard, "OFF");
    st.set(rt::kSetSoftseek, "ON");
    st.set(rt::kSetPrinter, "OFF");
    st.set(rt::kSetExclusive, "ON");
    st.cancel = false;
}

void APPEXIT(Session& s, const AreaCommit& commit) {
    table::Workspace& ws = s.workspace;
    for (const std::string& alias : ws.aliases()) {
        try {
            table::WorkArea& area = ws.select(alias);
            if (commit) {
                commit(area);
            } else {
                area.commit();
            }
            ws.close(alias);
        } catch (const rt::RuntimeError&) {
            // What could not be written is given up so that the table itself gets closed. A failure
            // in this branch is absorbed as well: the areas after this one are still to be saved.
            try {
                if (table::WorkArea* area = ws.area(alias)) {
                    ws.select(alias);
                    area->rollback();
                }
                ws.close(alias);
            } catch (const rt::RuntimeError&) {
            }
        }
    }
}

}  // namespace qrv::lib

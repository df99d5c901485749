#pragma once
// The table engines of a run, by the names the system loads and builds them under. There is one
// real engine behind them (DBF data, FPT memos, CDX orders); the registry only keeps the names, so
// that a run can load, build and choose them and a test can make a step fail.
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "platform/runtime/value.h"

namespace qrv::table {

class DbeRegistry {
public:
    // DBELOAD: "DBFDBE", "NTXDBE", "FOXDBE" and "CDXDBE" are known; false for anything else or an
    // injected failure.
    bool load(std::string_view name, bool hidden = false);
    // DBEBUILD: a compound engine ("DBFNTX", "FOXCDX") from a loaded data engine and a loaded
    // order engine.
    bool build(std::string_view name, std::string_view data_engine, std::string_view order_engine);
    // DBESETDEFAULT: only a built compound engine can become the default; gives false otherwise and
    // the default stays.
    bool set_default(std::string_view name);
    const std::string& default_engine() const { return default_; }
    bool loaded(std::string_view name) const;  // loaded or built
    // DBEINFO of the default engine: records the setting and gives its previous value.
    rt::Value info(int component, int setting, const rt::Value& value = {});
    // Tests: every later load or build of this name fails.
    void inject_failure(std::string_view name);
    // Whether tables can be opened: before anything was loaded the engine serves as FOXCDX (tests
    // that never set engines up); once a run has loaded engines, only when a compound engine has
    // become the default.
    bool usable() const { return !touched_ || !default_.empty(); }

private:
    std::set<std::string> loaded_;
    std::set<std::string> failing_;
    std::map<std::pair<int, int>, rt::Value> info_;
    std::string default_;
    bool touched_ = false;
};

}  // namespace qrv::table

/*
 * Turns a run-time error into the installation report's text. It writes labelled lines for the
 * arguments and for each error member listed. Each argument goes on its own line with its position
 * from 1 and its type letter. Object values show as their class name.
 */
#include "upgrade/err_pis.h"

#include <cstdio>

namespace qrv::upgrade {
namespace {

// ";" and the member's name padded to 18, then ": ".
std::string label(const char* name) {
    std::string out = ";";
    out += name;
    // The resize pads ";" plus the name to 19 characters, so the colons line up. For example,
    // "genCode" becomes ";genCode" followed by 11 blanks. A name longer than 18 characters would
    // be cut short.
    out.resize(19, ' ');
    return out + ": ";
}

std::string text_of(const rt::Value& v) {
    // An object is shown by its class name instead of going through to_text.
    if (v.type() == rt::Value::Type::Object) return v.class_name();
    return v.to_text();
}

std::string number_text(int n) { return rt::Value(n).to_text(); }

}  // namespace

std::string ERR_PIS(const rt::RuntimeError& e) {
    std::string out = label("Argumenty");
    if (e.args.is_array()) {
        const auto& args = e.args.array();
        for (std::size_t i = 0; i < args.size(); ++i) {
            char index[24];
            // The position is right-aligned in two places, so the third argument reads " 3".
            std::snprintf(index, sizeof index, "%2zu", i + 1);
            out += ";(";
            out += index;
            out += ") typ=";
            out += args[i].type_letter();
            out += ": ";
            out += text_of(args[i]);
        }
    } else {
        // Without an argument array, the Argumenty line just says NIL.
        out += " NIL";
    }
    out += label("canDefault") + rt::Value(e.canDefault).to_text();
    out += label("canSubstitute") + rt::Value(e.canSubstitute).to_text();
    out += label("description") + e.description;
    out += label("filename") + e.filename;
    out += label("cargo") + text_of(e.cargo);
    out += label("genCode") + number_text(e.genCode);
    out += label("operation") + e.operation;
    out += label("osCode") + number_text(e.osCode);
    out += label("severity") + number_text(e.severity);
    out += label("subCode") + number_text(e.subCode);
    out += label("subSystem") + e.subSystem;
    out += ";" + std::string(78, '-') + ";";
    return out;
}

}  // namespace qrv::upgrade

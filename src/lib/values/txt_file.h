#pragma once
// A plain text file read line by line (lines end with CR LF or LF, "//" comments cut off) or
// record by record up to a delimiter; values taken out of the line read last ("key=value", named
// attributes, separated fields); text appended at the end. Every method reports failure through
// its result and `err`; nothing is shown.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/engine/session.h"
#include "platform/runtime/date.h"

namespace qrv::lib {

class TXT_FILE {
public:
    // init: opens the file (a Windows-form name) by the mode: none or "R" read only; "W" write
    // only; "WR", "RW" and any other mode read and write; "C" a new empty file in place of any
    // old one. A failed open leaves the message in `err`.
    TXT_FILE(Session& s, std::string_view file_name, std::optional<std::string_view> mode = std::nullopt);
    ~TXT_FILE();
    TXT_FILE(const TXT_FILE&) = delete;
    TXT_FILE& operator=(const TXT_FILE&) = delete;

    // Exported instance variables.
    std::string err;                // message of the last failure, "" when none
    std::string name;               // the file name as given
    bool chr9 = true;               // false: every TAB read becomes a space
    std::string kod_pl = "OEM";     // "ANSI": csv_to_tab converts the line from 1250 to 852
    std::string separator = ",";    // field separator of csv_to_tab
    std::optional<int> fl;          // the handle: unset when the file was missing, negative when the
                                    // open failed, 0 after close

    // The next line without its line end, trailing blanks removed; "" at the end. Comments after
    // "//" are cut off (not in a line holding "://") unless keep_comments.
    std::string readln(bool keep_comments = false);
    // The next record up to the delimiter (not included); "" at the end.
    std::string read(std::string_view delimiter);
    // Appends the text at the end of the file; no text: nothing written, true.
    bool write(std::optional<std::string_view> text = std::nullopt);
    // Appends the text and CR LF.
    bool writeln(std::string_view text = {});
    void close();
    void gotop();
    // The end-of-file flag, set first when a value is given.
    bool eof(std::optional<bool> flag = std::nullopt);
    // Without a name: what follows the first "=" of the last line read (trailing blanks removed).
    // With one: the value of the attribute (name=value or name="value"), converted from UTF-8
    // when asked.
    std::string wez_c(std::optional<std::string_view> attribute = std::nullopt, bool from_utf8 = false);
    double wez_n();
    rt::Date wez_d();  // under the session's date format
    bool wez_l();
    long long size();
    // The fields of a separated line (the last line read when none is given); nullopt for a blank
    // line.
    std::optional<std::vector<std::string>> csv_to_tab(std::optional<std::string_view> line = std::nullopt);

    // The class method: gives the class object and does nothing else.
    static const class TxtFileClass& INITCLASS();

private:
    // Reads from the file's position up to the terminator; the text before it and the bytes it
    // spans, or the rest of the file (up to an end-of-file mark) with eof set.
    std::string next_piece(std::string_view terminator, bool lf_ends_line);
    bool open() const { return fl && *fl > 0; }
    std::string trimmed_result(std::string line) const;

    Session& s_;
    std::string buff_;            // the read buffer
    long buf_len_ = 5000;         // bytes asked for by one read
    long long pos_ = 0;           // offset of the next unread line or record
    std::string nl_ = "\r\n";     // the line end readln looks for
    bool eof_ = true;
    std::string last_st_;         // the last line as read, before TABs and trailing blanks went
};

// The class object: creating an object from it runs init with the creation's arguments.
class TxtFileClass {
public:
    std::string className() const { return "TXT_FILE"; }
    std::unique_ptr<TXT_FILE> New(Session& s, std::string_view file_name,
                                  std::optional<std::string_view> mode = std::nullopt) const {
        return std::make_unique<TXT_FILE>(s, file_name, mode);
    }
};

// The class function TXT_FILE, which defines the class on its first call and gives the class
// object on every one. Names of the original know no case; in C++ the spelling TXT_FILE is the
// class itself.
const TxtFileClass& Txt_File();

}  // namespace qrv::lib

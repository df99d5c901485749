#include "lib/values/txt_file.h"

#include "lib/files/files.h"
#include "lib/values/texts.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"

namespace qrv::lib {

using namespace qrv::literals;

namespace {
constexpr char kEofMark = '\x1a';
}

TXT_FILE::TXT_FILE(Session& s, std::string_view file_name, std::optional<std::string_view> mode)
    : name(file_name), s_(s) {
    fs::FileSystem& files = *s_.files;
    if (!files.file_exists(file_name) && mode != "C") {
        err = std::string("Brak pliku ") + std::string(file_name);
        return;
    }
    int handle;
    if (!mode || *mode == "R") {
        handle = files.open(file_name, fs::OpenMode::Read);
    } else if (*mode == "W") {
        handle = files.open(file_name, fs::OpenMode::Write);
    } else if (*mode == "C") {
        // DEL_FILE clears a read-only attribute that a plain erase stops at.
        DEL_FILE(s_, file_name);
        handle = files.create(file_name);
    } else {
        // "WR" and "RW" say read-write and get it (the original opened them write only).
        handle = files.open(file_name, fs::OpenMode::ReadWrite);
    }
    fl = handle;
    if (handle <= 0) {
        // The name is already in the system's code page here: no conversion.
        err = std::string("Brak możliwości otwarcia pliku (err="_pl) + std::to_string(handle) + ");" + name;
        return;
    }
    eof_ = false;
    buf_len_ = 5000;
    pos_ = 0;
    buff_.assign(static_cast<std::size_t>(buf_len_), ' ');
    last_st_.clear();
    kod_pl = "OEM";
    separator = ",";
}

TXT_FILE::~TXT_FILE() {
    if (open()) s_.files->close(*fl);
}

std::string TXT_FILE::next_piece(std::string_view terminator, bool lf_ends_line) {
    fs::FileSystem& files = *s_.files;
    std::string text;
    std::size_t searched = 0;  // bytes of text already searched for the terminator
    while (true) {
        buff_.resize(static_cast<std::size_t>(buf_len_));
        const long got = open() ? files.read(*fl, buff_.data(), buf_len_) : -1;
        const std::size_t block = text.size();  // where this read's bytes begin
        if (got > 0) text.append(buff_, 0, static_cast<std::size_t>(got));
        if (text.empty()) {
            eof_ = true;
            return "";
        }
        // A line or record longer than the buffer is read on, never cut off (the original
        // returned the first 5000 bytes and ended the reading).
        std::size_t from = searched >= terminator.size() ? searched - terminator.size() + 1 : 0;
        const std::size_t at = terminator.empty() ? std::string::npos : text.find(terminator, from);
        if (at != std::string::npos) {
            std::string piece = text.substr(0, at);
            if (lf_ends_line && !piece.empty() && piece.back() == '\r') piece.pop_back();
            pos_ += static_cast<long long>(at + terminator.size());
            files.seek(*fl, pos_, fs::SeekFrom::Start);
            return piece;
        }
        searched = text.size();
        // Earlier blocks held no mark, or the reading would have ended there: each block is
        // looked at once, however long the line grows.
        const std::size_t mark = text.find(kEofMark, block);
        if (mark != std::string::npos) {
            eof_ = true;
            return text.substr(0, mark);
        }
        if (got < buf_len_) {
            eof_ = true;
            return text;
        }
    }
}

std::string TXT_FILE::trimmed_result(std::string line) const {
    if (!chr9)
        for (char& c : line)
            if (c == '\t') c = ' ';
    return rtrim(line);
}

std::string TXT_FILE::readln(bool keep_comments) {
    last_st_.clear();
    if (eof_) return "";
    // A line ends with CR LF, or with LF alone: files written on Linux are read line by line too
    // (the original read such a file as one line of its first 5000 bytes).
    std::string line = next_piece("\n", true);
    if (!keep_comments) {
        const auto comment = line.find("//");
        if (comment != std::string::npos && line.find("://") == std::string::npos) line.resize(comment);
    }
    last_st_ = line;
    return trimmed_result(std::move(line));
}

std::string TXT_FILE::read(std::string_view delimiter) {
    if (eof_) return "";
    std::string record = next_piece(delimiter, false);
    return chr9 ? record : trimmed_result(std::move(record));
}

bool TXT_FILE::write(std::optional<std::string_view> text) {
    if (!text) return true;
    fs::FileSystem& files = *s_.files;
    const int handle = fl.value_or(-1);
    files.seek(handle, 0, fs::SeekFrom::End);
    const long written = files.write(handle, *text);
    if (written < static_cast<long>(text->size())) {
        err = std::string("Błąd zapisu danych do pliku;"_pl) + name;
        return false;
    }
    return true;
}

bool TXT_FILE::writeln(std::string_view text) { return write(std::string(text) + "\r\n"); }

void TXT_FILE::close() {
    if (!fl) {
        err = std::string("Błąd zamknięcia pliku"_pl);
    } else {
        if (*fl > 0) s_.files->close(*fl);
        fl = 0;
    }
    buff_.clear();
}

void TXT_FILE::gotop() {
    if (open()) s_.files->seek(*fl, 0, fs::SeekFrom::Start);
    eof_ = false;
    err.clear();
    pos_ = 0;
    last_st_.clear();
}

bool TXT_FILE::eof(std::optional<bool> flag) {
    if (flag) eof_ = *flag;
    return eof_;
}

std::string TXT_FILE::wez_c(std::optional<std::string_view> attribute, bool from_utf8) {
    if (!attribute) {
        const auto eq = last_st_.find('=');
        return eq == std::string::npos ? "" : rtrim(std::string_view(last_st_).substr(eq + 1));
    }
    const std::string needle = " " + text::lower852(*attribute);
    const auto at = text::lower852(last_st_).find(needle);
    if (at == std::string::npos) return "";
    const auto eq = last_st_.find('=', at);
    if (eq == std::string::npos) return "";
    std::string value = alltrim(std::string_view(last_st_).substr(eq + 1));
    if (!value.empty() && value.front() == '"') {
        value.front() = ' ';
        const auto close = value.find('"');
        if (close != std::string::npos) value = alltrim(std::string_view(value).substr(0, close));
    }
    return from_utf8 ? UTF8_TO_OEM(value) : value;
}

double TXT_FILE::wez_n() {
    const std::string v = alltrim(wez_c());
    return v.empty() ? 0 : VAL(v);
}

rt::Date TXT_FILE::wez_d() { return s_.settings.date_format.parse(alltrim(wez_c())); }

bool TXT_FILE::wez_l() { return text::lower852(alltrim(wez_c())) == "true"; }

long long TXT_FILE::size() { return s_.files->size(fl.value_or(-1)); }

std::optional<std::vector<std::string>> TXT_FILE::csv_to_tab(std::optional<std::string_view> given) {
    const std::string sep = separator;
    const std::string q = "\"";
    std::string line = alltrim(given ? *given : std::string_view(last_st_));
    if (line.empty() || sep.empty()) return std::nullopt;
    if (!line.ends_with(sep)) line += sep;
    if (kod_pl == "ANSI") line = text::cp1250_to_cp852(line);
    line = collapse(line, " " + sep, sep);
    line = collapse(line, sep + " ", sep);
    if (line.starts_with(q + q + sep)) line.erase(0, 2);
    line = replace_all(line, sep + q + q + sep, sep + sep);
    line = collapse(line, q + q, q);
    if (line.starts_with(q)) line.erase(0, 1);
    // Separators inside a quoted field are hidden as code 3 until the split is done.
    std::size_t start = 0;
    while (true) {
        const auto i = line.find(sep + q, start);
        if (i == std::string::npos) break;
        const auto j = line.find(q + sep, i + 1);
        if (j == std::string::npos) break;
        for (std::size_t k = i + 2; k < j;) {
            if (line.compare(k, sep.size(), sep) == 0) {
                line.replace(k, sep.size(), "\x03");
                k += 1;
            } else {
                ++k;
            }
        }
        start = line.find(q + sep, i + 1) + 1;
    }
    line = replace_all(line, sep + q, sep);
    line = replace_all(line, q + sep, sep);
    if (line.find('|') != std::string::npos) line = replace_all(line, "|", "\x02");
    line = replace_all(line, sep, "|");
    std::vector<std::string> fields = TOKEN(line);
    for (std::string& f : fields) f = alltrim(replace_all(replace_all(f, "\x02", "|"), "\x03", sep));
    return fields;
}

const TxtFileClass& Txt_File() {
    static const TxtFileClass cls;
    return cls;
}

const TxtFileClass& TXT_FILE::INITCLASS() { return Txt_File(); }

}  // namespace qrv::lib

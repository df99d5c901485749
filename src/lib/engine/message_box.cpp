#include "lib/engine/message_box.h"

#include <cstdio>

#include "platform/text/codepage.h"

namespace qrv {

namespace {
class StderrMessageBox : public PlainMessageBox {
public:
    int ALERT(std::string_view text, const std::vector<std::string>&) override {
        std::string line = text::cp852_to_utf8(text);
        std::fprintf(stderr, "%s\n", line.c_str());
        return 1;
    }
};
}  // namespace

PlainMessageBox& stderr_message_box() {
    static StderrMessageBox box;
    return box;
}

}  // namespace qrv

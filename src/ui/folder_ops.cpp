// The chooser's changes to the file system: a new folder, a rename and a delete of the marked one.
#include <QLineEdit>
#include <QTreeWidget>

#include "lib/files/files.h"
#include "platform/fs/fs.h"
#include "platform/gui/qt_text.h"
#include "platform/text/literal.h"
#include "ui/alarm.h"
#include "ui/alarm_layout.h"
#include "ui/dirselect.h"
#include "ui/edtstr.h"
#include "ui/kit_window.h"

namespace qrv::ui {

using namespace qrv::literals;

namespace {

// One level of a folder name: not blank, no separator, wildcard, drive mark or control character,
// and not a step up or a reference to the folder itself (which would reach outside the marked one).
bool plain_folder_name(const std::string& name) {
    if (is_blank(name) || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || std::string_view("\\/:*?\"<>|").find(char(c)) != std::string_view::npos) return false;
    return true;
}

std::string without_slash(const std::string& p) { return !p.empty() && p.back() == '\\' ? p.substr(0, p.size() - 1) : p; }

}  // namespace

bool KAT_JEST_OK(_VQX_DIR& d, const std::string& name, QTreeWidgetItem* item, bool new_folder) {
    if (!plain_folder_name(name)) return false;
    if (new_folder) return d.files().make_folder(item_data(item) + name);
    QTreeWidgetItem* parent = item->parent();
    if (!parent) return false;
    return d.files().rename(without_slash(item_data(item)), item_data(parent) + name);
}

void ZMIANA_NAZWY(QTreeWidgetItem* item, const std::string& old_path, const std::string& new_path) {
    std::string data = item_data(item);
    if (!old_path.empty()) {
        for (std::size_t at = data.find(old_path); at != std::string::npos; at = data.find(old_path, at + new_path.size()))
            data.replace(at, old_path.size(), new_path);
    }
    set_item_data(item, data);
    for (int i = 0; i < item->childCount(); ++i) ZMIANA_NAZWY(item->child(i), old_path, new_path);
}

void DEL_FILE_KATALOG(const UiEnv& env, const std::string& folder) {
    fs::FileSystem& files = env.file_system();
    for (const fs::DirEntry& e : files.list(folder + "*.*", "DHS")) {
        if (e.name == "." || e.name == "..") continue;
        files.change_attributes(folder + e.name, "-R-H-S");
        if (e.is_folder()) DEL_FILE_KATALOG(env, folder + e.name + "\\");
        else lib::DEL_FILE(env.session, folder + e.name);
    }
    // Links are left out of listings; remove_tree takes them away without following them.
    if (!files.remove_folder(without_slash(folder))) files.remove_tree(without_slash(folder));
}

void _VQX_DIR::NodeEdit(bool new_folder) {
    QTreeWidgetItem* n = ds->currentItem();
    if (!n) return;
    if (!new_folder && is_drive_item(n)) {
        env_.session.tone->tone(500, 1);
        return;
    }
    const std::string old_path = item_data(n);
    const std::string name =
        new_folder
            ? VQX_EDTSTR(env_, "NowyKatalog", 100, "Nowy katalog", std::string("Wprowadź nazwę dla nowego katalogu"_pl),
                         [this, n](const std::string& t) { return KAT_JEST_OK(*this, t, n, true); }, nullptr, true)
            : VQX_EDTSTR(env_, item_caption(n), 100, "Zmiana nazwy", std::string("Wprowadź nową nazwę dla katalogu"_pl),
                         [this, n](const std::string& t) { return KAT_JEST_OK(*this, t, n, false); }, nullptr, true);
    if (!dlg_) return;
    // A blank name comes back without having been tried on the disk: nothing was made or renamed.
    if (!is_blank(name)) {
        if (new_folder) {
            set_item(new QTreeWidgetItem(n), name, old_path + name + "\\", 2105, 2106, 2106);
        } else {
            const std::string new_path = item_data(n->parent()) + name + "\\";
            Edt_Path->setText(gui::to_qstring(new_path));
            n->setText(0, gui::to_qstring(name));
            set_item_data(n, new_path);
            dlg_->setEnabled(false);
            for (int i = 0; i < n->childCount(); ++i) ZMIANA_NAZWY(n->child(i), old_path, new_path);
            dlg_->setEnabled(true);
        }
    }
    ds->setFocus();
}

void _VQX_DIR::NodeDelete() {
    QTreeWidgetItem* n = ds->currentItem();
    if (!n) return;
    if (is_drive_item(n)) {
        alarm(AlarmKind::MessageAlert, "Uwaga!", std::string("Skasowanie zawartości całego dysku; nie jest możliwe!"_pl));
        ds->setFocus();
        return;
    }
    const int answer = alarm(AlarmKind::QuestionBulb, "Kasowanie katalogu",
                             std::string("Potwierdź zamiar skasowania katalogu;"_pl) + item_caption(n) +
                                 std::string(";oraz wszystkich podkatalogów wraz z plikami?"_pl),
                             {"Potwierdzam", "Rezygnuje"});
    if (dlg_) ds->setFocus();
    if (answer != 1 || !dlg_) return;
    const std::string p = item_data(n);
    DEL_FILE_KATALOG(env_, p);
    QTreeWidgetItem* parent = n->parent();
    ds->setUpdatesEnabled(false);
    if (files().folder_exists(without_slash(p))) {
        // Something in it could not be removed: the folder stays, and so does its item, with what
        // is left of its content read again.
        qDeleteAll(n->takeChildren());
        set_item_read(n, false);
        getTree(n);
    } else if (parent) {
        delete parent->takeChild(parent->indexOfChild(n));
        set_marked(parent);
    }
    ds->setUpdatesEnabled(true);
}

}  // namespace qrv::ui

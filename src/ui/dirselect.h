#pragma once
// VQXDIRSELECT, the folder chooser: a tree of every drive of the drive map, read one level at a
// time as the user opens it, a path field, "OK" and "Rezygnuję", a context menu that also makes,
// renames and deletes folders, and a dialog kept between calls.
#include <QPointer>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/geometry.h"
#include "ui/env.h"
#include "lib/screen/alarm_text.h"
#include "ui/kit_window.h"

class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qrv::ui {



// Tree items carry their caption, their full path (code page 852, ending in "\"), three image
// numbers and a read flag; these read and write them.
std::string item_data(const QTreeWidgetItem* item);
std::string item_caption(const QTreeWidgetItem* item);
bool item_read(const QTreeWidgetItem* item);
void set_item(QTreeWidgetItem* item, const std::string& caption, const std::string& data, int normal, int marked,
              int expanded);
void set_item_data(QTreeWidgetItem* item, const std::string& data);
void set_item_read(QTreeWidgetItem* item, bool read);
// A drive item: its data is "X:\" from its second character on.
bool is_drive_item(const QTreeWidgetItem* item);

class _VQX_DIR {
public:
    // init: builds the dialog for the owner (the application window when null); not shown yet.
    _VQX_DIR(const UiEnv& env, QWidget* owner, std::optional<double>& nSzerPocz);
    ~_VQX_DIR();
    _VQX_DIR(const _VQX_DIR&) = delete;
    _VQX_DIR& operator=(const _VQX_DIR&) = delete;

    void create();
    std::vector<std::pair<std::string, int>> getDriveLeter() const;
    _VQX_DIR& getTree(QTreeWidgetItem* item);
    _VQX_DIR& getDownTree(QTreeWidgetItem* item);
    bool check_kat();
    _VQX_DIR& StartDir(const std::string& folder);
    bool FindDir(const std::string& path, QTreeWidgetItem* parent);
    void NodeEdit(bool new_folder);
    void NodeDelete();

    // The reactions of the tree and the path follow-up.
    void item_expanded(QTreeWidgetItem* o);
    void item_chosen(QTreeWidgetItem* o);
    void item_marked(QTreeWidgetItem* o);
    void do_edita(QTreeWidgetItem* o);

    KitWindow* dialog() const { return dlg_.data(); }
    QTreeWidget* ds = nullptr;
    QLineEdit* Edt_Path = nullptr;
    QPushButton* pb_Ok = nullptr;
    QPushButton* pb_Esc = nullptr;
    QMenu* oMenu = nullptr;

    // The result pair.
    std::string path;
    bool done = false;

    fs::FileSystem& files() const { return env_.file_system(); }
    const UiEnv& env() const { return env_; }
    QWidget* owner() const { return owner_; }

private:
    void add_child(QTreeWidgetItem* parent, const std::string& name);
    void set_marked(QTreeWidgetItem* o);
    int alarm(AlarmKind kind, const std::string& title, const std::string& text,
              std::vector<std::string> labels = {});

    const UiEnv& env_;
    QPointer<QWidget> owner_;
    QPointer<KitWindow> dlg_;
    std::optional<double>& nSzerPocz_;
    bool checking_ = false;
    friend void CHECK_MENU(_VQX_DIR& dialog, QMenu* menu, QPoint pos);
    friend void NEW_SIZE(_VQX_DIR& dialog, gui::Vec old_outer, gui::Vec new_outer);
};

// Before the context menu opens: marks and opens the item under the mouse and offers "~Zwiń" or
// "~Rozwiń" as the second item.
void CHECK_MENU(_VQX_DIR& dialog, QMenu* menu, QPoint pos);
// Lays the dialog out again after a resize (outer sizes).
void NEW_SIZE(_VQX_DIR& dialog, gui::Vec old_outer, gui::Vec new_outer);

// The folder operations' helpers.
bool KAT_JEST_OK(_VQX_DIR& dialog, const std::string& name, QTreeWidgetItem* item, bool new_folder);
void ZMIANA_NAZWY(QTreeWidgetItem* item, const std::string& old_path, const std::string& new_path);
void DEL_FILE_KATALOG(const UiEnv& env, const std::string& folder);

// The drive letter of the kit folder ("C" when it lies on no drive of the map).
char current_drive(fs::FileSystem& files);

// The chooser's state for the whole run, and the call.
class DirSelect {
public:
    explicit DirSelect(const UiEnv& env) : env_(env) {}
    std::string VQXDIRSELECT(std::optional<std::string> start, bool destroy = true, QWidget* owner = nullptr);

    _VQX_DIR* kept() const { return oOknoKat.get(); }
    const std::string& last() const { return cOstatniKat; }

private:
    const UiEnv& env_;
    std::unique_ptr<_VQX_DIR> oOknoKat;
    std::string cOstatniKat;
    std::optional<double> nSzerPocz;
};

}  // namespace qrv::ui

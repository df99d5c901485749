#include "ui/dirselect.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

#include "platform/fs/fs.h"
#include "platform/gui/keys.h"
#include "platform/gui/look.h"
#include "platform/gui/nested_loop.h"
#include "platform/gui/qt_text.h"
#include "platform/text/codepage.h"
#include "platform/text/collation.h"
#include "platform/text/literal.h"
#include "platform/text/plain.h"
#include "ui/alarm.h"
#include "ui/kit_window.h"
#include "ui/window_handle.h"

namespace qrv::ui {

using namespace qrv::literals;

namespace {

constexpr double u = 12;  // the layout unit
constexpr int kData = Qt::UserRole;
constexpr int kRead = Qt::UserRole + 1;
constexpr int kImages = Qt::UserRole + 2;

void refresh_icon(QTreeWidget* tree, QTreeWidgetItem* it) {
    if (!it) return;
    const QList<int> im = it->data(0, kImages).value<QList<int>>();
    if (im.size() != 3) return;
    const int n = it->isExpanded() ? im[2] : tree->currentItem() == it ? im[1] : im[0];
    it->setIcon(0, kit_icon(n));
}

}  // namespace

void set_item(QTreeWidgetItem* it, const std::string& caption, const std::string& data, int normal, int marked,
              int expanded) {
    it->setText(0, gui::to_qstring(caption));
    set_item_data(it, data);
    set_item_read(it, false);
    it->setData(0, kImages, QVariant::fromValue(QList<int>{normal, marked, expanded}));
    it->setIcon(0, kit_icon(normal));
}

void set_item_data(QTreeWidgetItem* it, const std::string& data) {
    it->setData(0, kData, QByteArray(data.data(), qsizetype(data.size())));
}

void set_item_read(QTreeWidgetItem* it, bool read) { it->setData(0, kRead, read); }

std::string item_data(const QTreeWidgetItem* item) {
    const QByteArray b = item->data(0, kData).toByteArray();
    return std::string(b.constData(), std::size_t(b.size()));
}
std::string item_caption(const QTreeWidgetItem* item) { return gui::from_qstring(item->text(0)); }
bool item_read(const QTreeWidgetItem* item) { return item->data(0, kRead).toBool(); }
bool is_drive_item(const QTreeWidgetItem* item) {
    const std::string d = item_data(item);
    return d.size() >= 2 && d.substr(1) == ":\\";
}

_VQX_DIR::_VQX_DIR(const UiEnv& env, QWidget* owner, std::optional<double>& nSzerPocz)
    : env_(env), owner_(owner ? owner : env.app_window), nSzerPocz_(nSzerPocz) {
    const QFont button_font = gui::make_font("Arial", 10, true);
    const gui::Box ob = owner_ ? gui::window_box(owner_, owner_->isWindow() ? gui::kDialogFrame : gui::Vec{})
                               : gui::Box{0, 0, gui::desktop_size().x, gui::desktop_size().y};
    const double width = 19 * u + 8;
    const double height = std::min(24 * u + 34, ob.h - 2 * u);
    dlg_ = new KitWindow(owner_);
    dlg_->setObjectName(QStringLiteral("VQXDIRSELECT"));
    dlg_->setWindowTitle(QStringLiteral("Wybierz katalog"));
    dlg_->setWindowIcon(kit_icon(2107));
    dlg_->setFont(gui::make_font("Arial", 8));
    gui::place_window(dlg_, {ob.x + u, ob.y + ob.h - height - u, width, height}, dlg_->frame());
    dlg_->on_close = [this] {
        path.clear();
        done = true;
    };

    ds = new QTreeWidget(dlg_);
    ds->setObjectName(QStringLiteral("ds"));
    ds->setHeaderHidden(true);
    ds->setRootIsDecorated(true);
    ds->setFocusPolicy(Qt::StrongFocus);
    gui::set_background(ds, gui::system_colour(-47));
    Edt_Path = new QLineEdit(dlg_);
    Edt_Path->setObjectName(QStringLiteral("Edt_Path"));
    Edt_Path->setMaxLength(256);
    gui::set_background(Edt_Path, gui::system_colour(-47));
    pb_Ok = new QPushButton(QStringLiteral("OK"), dlg_);
    pb_Ok->setObjectName(QStringLiteral("pb_Ok"));
    pb_Ok->setFont(button_font);
    pb_Esc = new QPushButton(gui::to_qstring("Rezygnuję"_pl), dlg_);
    pb_Esc->setObjectName(QStringLiteral("pb_Esc"));
    pb_Esc->setFont(button_font);
    QObject::connect(pb_Ok, &QPushButton::clicked, [this] { check_kat(); });
    QObject::connect(pb_Esc, &QPushButton::clicked, [this] {
        path.clear();
        done = true;
    });
    path.clear();
    done = false;
}

_VQX_DIR::~_VQX_DIR() { delete dlg_.data(); }

void _VQX_DIR::create() {
    const gui::Vec A = gui::area_size(dlg_);
    gui::place(pb_Ok, {u, u, 8 * u, 2 * u});
    gui::place(pb_Esc, {10 * u, u, 8 * u, 2 * u});
    gui::place(Edt_Path, {u, 4 * u, A.x - 2 * u, 2 * u});
    gui::place(ds, {u, 7 * u, A.x - 2 * u, A.y - 8 * u});

    QObject::connect(ds, &QTreeWidget::itemExpanded, [this](QTreeWidgetItem* o) {
        item_expanded(o);
        refresh_icon(ds, o);
    });
    QObject::connect(ds, &QTreeWidget::itemCollapsed, [this](QTreeWidgetItem* o) { refresh_icon(ds, o); });
    QObject::connect(ds, &QTreeWidget::itemActivated, [this](QTreeWidgetItem* o) { item_chosen(o); });
    QObject::connect(ds, &QTreeWidget::currentItemChanged, [this](QTreeWidgetItem* o, QTreeWidgetItem* before) {
        refresh_icon(ds, before);
        refresh_icon(ds, o);
        if (o) item_marked(o);
    });

    oMenu = new QMenu(ds);
    oMenu->setObjectName(QStringLiteral("oMenu"));
    const auto later = [this](auto f) { return [this, f] { QTimer::singleShot(0, dlg_, f); }; };
    QObject::connect(oMenu->addAction(QStringLiteral("&Wybierz")), &QAction::triggered, [this] { gui::post_activate(pb_Ok); });
    QObject::connect(oMenu->addAction(gui::to_qstring("&Rozwiń"_pl)), &QAction::triggered, [this] {
        if (ds->currentItem()) item_expanded(ds->currentItem());
    });
    oMenu->addSeparator();
    QObject::connect(oMenu->addAction(gui::to_qstring("&Utwórz nowy"_pl)), &QAction::triggered,
                     later([this] { NodeEdit(true); }));
    QObject::connect(oMenu->addAction(gui::to_qstring("&Zmień nazwę"_pl)), &QAction::triggered,
                     later([this] { NodeEdit(false); }));
    QObject::connect(oMenu->addAction(QStringLiteral("&Skasuj")), &QAction::triggered, later([this] { NodeDelete(); }));
    ds->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(ds, &QWidget::customContextMenuRequested, [this](const QPoint& pos) {
        CHECK_MENU(*this, oMenu, pos);
        oMenu->setDefaultAction(oMenu->actions().value(0));
        oMenu->popup(ds->viewport()->mapToGlobal(pos));
    });

    dlg_->setMinimumSize(dlg_->size());
    dlg_->on_resize = [this](gui::Vec old_outer, gui::Vec new_outer) { NEW_SIZE(*this, old_outer, new_outer); };

    ds->setUpdatesEnabled(false);
    for (const auto& [drive, image] : getDriveLeter()) {
        auto* it = new QTreeWidgetItem(ds);
        set_item(it, drive, drive, image, image, image);
    }
    for (int i = 0; i < ds->topLevelItemCount(); ++i) {
        set_item_read(ds->topLevelItem(i), false);
        getTree(ds->topLevelItem(i));
    }
    ds->setUpdatesEnabled(true);
    ds->setFocus();
}

std::vector<std::pair<std::string, int>> _VQX_DIR::getDriveLeter() const {
    std::vector<std::pair<std::string, int>> drives;
    constexpr int kFixedDisk = 3;  // every drive of the map is a fixed disk here
    for (const auto& entry : files().drives()) drives.emplace_back(std::string(1, entry.first) + ":\\", 2099 + kFixedDisk);
    return drives;
}

void _VQX_DIR::add_child(QTreeWidgetItem* parent, const std::string& name) {
    auto* it = new QTreeWidgetItem(parent);
    set_item(it, name, item_data(parent) + name + "\\", 2105, 2106, 2106);
}

_VQX_DIR& _VQX_DIR::getTree(QTreeWidgetItem* item) {
    if (!item || item_read(item)) return *this;
    std::vector<std::string> names;
    for (const fs::DirEntry& e : files().list(item_data(item) + "*.*", "D")) {
        if (!e.is_folder() || e.name == "." || e.name == "..") continue;
        names.push_back(e.name);
    }
    const auto& weights = text::polish_collation();
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return text::collate_compare(weights, text::upper852(a), text::upper852(b)) < 0;
    });
    for (const std::string& n : names) add_child(item, n);
    set_item_read(item, true);
    for (int i = 0; i < item->childCount(); ++i) set_item_read(item->child(i), false);
    return *this;
}

_VQX_DIR& _VQX_DIR::getDownTree(QTreeWidgetItem* item) {
    ds->setUpdatesEnabled(false);
    if (!item_read(item)) getTree(item);
    for (int i = 0; i < item->childCount(); ++i) getTree(item->child(i));
    ds->setUpdatesEnabled(true);
    return *this;
}

void _VQX_DIR::do_edita(QTreeWidgetItem* o) {
    const std::string data = item_data(o);
    if (text::upper852(gui::from_qstring(Edt_Path->text())) != text::upper852(data)) Edt_Path->setText(gui::to_qstring(data));
}

namespace {
// A folder without sub-folders does not open, as a tree item without children cannot.
void open_item(QTreeWidgetItem* o) {
    if (o->childCount() > 0) o->setExpanded(true);
}
}  // namespace

void _VQX_DIR::item_expanded(QTreeWidgetItem* o) {
    getDownTree(o);
    open_item(o);
    ds->update();
}

void _VQX_DIR::item_chosen(QTreeWidgetItem* o) {
    getDownTree(o);
    open_item(o);
    ds->update();
    do_edita(o);
}

void _VQX_DIR::item_marked(QTreeWidgetItem* o) {
    getTree(o);
    do_edita(o);
}

void _VQX_DIR::set_marked(QTreeWidgetItem* o) {
    if (ds->currentItem() == o) item_marked(o);
    else ds->setCurrentItem(o);
}

bool _VQX_DIR::FindDir(const std::string& p, QTreeWidgetItem* parent) {
    const std::string want = text::upper852(p);
    for (int i = 0; i < parent->childCount(); ++i) {
        QTreeWidgetItem* c = parent->child(i);
        if (text::upper852(item_data(c)) == want) {
            set_marked(c);
            return true;
        }
    }
    return false;
}

char current_drive(fs::FileSystem& files) {
    const auto w = files.windows_path(files.kit_folder(), true);
    if (w && w->size() >= 2 && (*w)[1] == ':') return (*w)[0];
    return 'C';
}

_VQX_DIR& _VQX_DIR::StartDir(const std::string& folder) {
    const std::string F = text::upper852(folder);
    std::string piece = F.size() >= 2 && F[1] == ':' ? F.substr(0, 2) + "\\" : std::string(1, current_drive(files())) + ":\\";
    std::string rest = F.size() > 3 ? F.substr(3) : "";
    QTreeWidgetItem* current = ds->invisibleRootItem();
    while (FindDir(piece, current)) {
        if (piece == F) {
            getTree(ds->currentItem());
            break;
        }
        if (rest.empty()) break;
        current = ds->currentItem();
        const auto cut = rest.find('\\');
        const std::size_t n = cut == std::string::npos ? rest.size() : cut + 1;
        piece += rest.substr(0, n);
        rest.erase(0, n);
        getTree(current);
    }
    return *this;
}

int _VQX_DIR::alarm(AlarmKind kind, const std::string& title, const std::string& text,
                    std::vector<std::string> labels) {
    AlarmCall c{owner_ ? AlarmWhere::over(handle(owner_)) : AlarmWhere::app(), kind, title, text, std::nullopt,
                std::move(labels)};
    // Application-modal: while the question waits, the chooser behind it takes no second "OK".
    return ALARM(env_, c, true);
}

bool _VQX_DIR::check_kat() {
    if (checking_) return false;
    checking_ = true;
    struct Done {
        bool& f;
        ~Done() { f = false; }
    } guard{checking_};
    std::string p(text::trim(gui::from_qstring(Edt_Path->text())));
    if (p.empty()) {
        alarm(AlarmKind::MessageAlert, "Uwaga!", std::string("Nie wybrano żadanego katalogu!"_pl));
        path.clear();
        done = false;
        return false;
    }
    if (p.back() != '\\') p += '\\';
    const auto exists = [&] { return files().folder_exists(p.substr(0, p.size() - 1)); };
    if (!exists()) {
        if (alarm(AlarmKind::QuestionBulb, "Uwaga!", std::string("Wprowadzony katalog nie istnieje!;Czy mam go utworzyć?"_pl)) != 1) {
            path.clear();
            done = false;
            return false;
        }
        for (std::size_t i = p.find('\\'); i != std::string::npos; i = p.find('\\', i + 1)) files().make_folder(p.substr(0, i));
        if (!exists()) {
            alarm(AlarmKind::MessageAlert, std::string("Błąd!"_pl), std::string("Nie da się utworzyć katalogu o nazwie:;*"_pl) + p + "*");
            path.clear();
            done = false;
            return false;
        }
    }
    if (!dlg_) return false;
    Edt_Path->setText(gui::to_qstring(p));
    path = p;
    done = true;
    return true;
}

void CHECK_MENU(_VQX_DIR& d, QMenu* menu, QPoint pos) {
    QTreeWidgetItem* item = d.ds->itemAt(pos);
    if (item) {
        d.set_marked(item);
        d.item_chosen(item);
    }
    QTreeWidgetItem* target = item ? item : d.ds->currentItem();
    const QList<QAction*> actions = menu->actions();
    if (actions.size() < 2) return;
    QAction* old = actions[1];
    const bool open = target && target->isExpanded();
    auto* a = new QAction(gui::to_qstring(open ? "&Zwiń"_pl : "&Rozwiń"_pl), menu);
    menu->insertAction(old, a);
    menu->removeAction(old);
    old->deleteLater();
    QPointer<QTreeWidget> tree = d.ds;
    _VQX_DIR* dp = &d;
    QObject::connect(a, &QAction::triggered, [dp, tree, target, open] {
        if (!tree || !target) return;
        if (open) target->setExpanded(false);
        else dp->item_expanded(target);
    });
}

void NEW_SIZE(_VQX_DIR& d, gui::Vec old_outer, gui::Vec new_outer) {
    if (!d.nSzerPocz_) d.nSzerPocz_ = old_outer.x;
    const double r = new_outer.x / *d.nSzerPocz_;
    const double w = new_outer.x, h = new_outer.y;
    gui::place(d.ds, {u, 7 * u, w - 8 - 2 * u, h - 34 - 8 * u});
    gui::place(d.Edt_Path, {u, 4 * u, w - 8 - 2 * u, 2 * u});
    gui::place(d.pb_Ok, {5 * u * r - 4 * u, u, 8 * u, 2 * u});
    gui::place(d.pb_Esc, {14 * u * r - 4 * u, u, 8 * u, 2 * u});
}

std::string DirSelect::VQXDIRSELECT(std::optional<std::string> start, bool destroy, QWidget* owner) {
    if (start && *start == "CLOSE") {
        oOknoKat.reset();
        return "";
    }
    std::string F = start ? *start : cOstatniKat;
    if (F.empty()) F = std::string(1, current_drive(env_.file_system())) + ":\\";
    if (F.back() != '\\') F += '\\';

    if (!oOknoKat) {
        oOknoKat = std::make_unique<_VQX_DIR>(env_, owner, nSzerPocz);
        oOknoKat->create();
        oOknoKat->StartDir(F);
    } else if (F != cOstatniKat) {
        oOknoKat->StartDir(F);
    }
    _VQX_DIR& d = *oOknoKat;
    d.path.clear();
    d.done = false;
    QPointer<KitWindow> dlg = d.dialog();
    dlg->show();
    dlg->activateWindow();
    d.ds->setFocus();

    gui::NestedLoop loop;
    loop.max_wait_ms = 60000;  // no time-out of its own
    loop.on_key = [&d](QObject*, const QKeyEvent& k) {
        // The context menu runs its own loop in the original: its keys are its own.
        if (QApplication::activePopupWidget()) return false;
        switch (gui::toolkit_key(k)) {
            case gui::kKeyEnter: gui::post_activate(d.pb_Ok); return false;
            case gui::kKeyEsc: gui::post_activate(d.pb_Esc); return false;
            case gui::kKeySpace: {
                // Space opens or closes the marked folder from wherever the focus is, and still
                // reaches the control it was meant for (a blank typed into the path field).
                d.ds->setFocus();
                QTreeWidgetItem* cur = d.ds->currentItem();
                gui::post_key(d.ds, cur && cur->isExpanded() ? gui::kKeyLeft : gui::kKeyRight);
                return false;
            }
            case gui::kKeyInsert:
                QTimer::singleShot(0, d.dialog(), [&d] { d.NodeEdit(true); });
                return false;
            default: return false;
        }
    };
    loop.run([&] { return d.done || !dlg; });

    const std::string result = dlg ? d.path : "";
    if (!result.empty()) cOstatniKat = result;
    if (dlg) dlg->hide();
    if (destroy || !dlg) oOknoKat.reset();
    return result;
}

}  // namespace qrv::ui

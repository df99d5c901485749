#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>

#include "platform/fs/fs.h"
#include "platform/gui/qt_text.h"
#include "platform/text/literal.h"
#include "tests/ui/ui_fixture.h"
#include "ui/dirselect.h"
#include "ui/qt_ui.h"

using namespace qrv;
using namespace qrv::ui;
using namespace qrv::ui::test;
using namespace qrv::literals;
namespace stdfs = std::filesystem;

namespace {

std::string pl(std::string_view s) { return std::string(s); }

// Two drives over a temporary folder: C with a few folders, D empty.
struct Disk : Kit {
    stdfs::path root;
    std::unique_ptr<fs::FileSystem> files;
    std::unique_ptr<QtUi> ui;

    Disk() {
        root = stdfs::temp_directory_path() / ("qrv-ui-" + std::to_string(::getpid()) + "-" + std::to_string(++count()));
        stdfs::remove_all(root);
        for (const char* d : {"c/Data/Sub/Deep", "c/A/B/K/L", "c/b", "c/Cebula", "c/Ćma", "c/.ukryty/x", "c/kit", "d"})
            stdfs::create_directories(root / stdfs::u8path(d));
        files = std::make_unique<fs::FileSystem>(
            fs::DriveMap{{'C', (root / "c").string()}, {'D', (root / "d").string()}}, (root / "c" / "kit").string());
        session.files = files.get();
        ui = std::make_unique<QtUi>(session, app_window.get());
    }
    ~Disk() {
        ui.reset();
        stdfs::remove_all(root);
    }
    static int& count() {
        static int n = 0;
        return n;
    }
    bool on_disk(const char* rel) const { return stdfs::exists(root / stdfs::u8path(rel)); }
    _VQX_DIR& kept() { return *ui->chooser().kept(); }
};

QTreeWidget* tree(QWidget* d) { return d->findChild<QTreeWidget*>("ds"); }
QLineEdit* field(QWidget* d) { return d->findChild<QLineEdit*>("Edt_Path"); }
std::string marked(QWidget* d) { return item_data(tree(d)->currentItem()); }
std::string shown_path(QWidget* d) { return gui::from_qstring(field(d)->text()); }
std::vector<std::string> captions(QTreeWidgetItem* it) {
    std::vector<std::string> out;
    for (int i = 0; i < it->childCount(); ++i) out.push_back(item_caption(it->child(i)));
    return out;
}
QTreeWidgetItem* child(QTreeWidgetItem* it, const std::string& caption) {
    for (int i = 0; i < it->childCount(); ++i)
        if (item_caption(it->child(i)) == caption) return it->child(i);
    return nullptr;
}
QTreeWidgetItem* drive_item(QWidget* d, char letter) {
    return child(tree(d)->invisibleRootItem(), std::string(1, letter) + ":\\");
}
Act chooser(Step s) { return in("VQXDIRSELECT", std::move(s)); }
Act question(Step s) { return in("ALARM", std::move(s)); }
Act entry(Step s) { return in("VQX_EDTSTR", std::move(s)); }

TEST(DirSelect, OpensAtTheStartFolderAndReadsLazily) {
    Disk k;
    drive({chooser([&](QWidget* d) {
               EXPECT_EQ(d->windowTitle(), QStringLiteral("Wybierz katalog"));
               QTreeWidgetItem* c = drive_item(d, 'C');
               ASSERT_NE(c, nullptr);
               ASSERT_NE(drive_item(d, 'D'), nullptr);
               // First level of each drive read at start, sorted without regard to case in the
               // Polish order; hidden folders left out.
               EXPECT_EQ(captions(c), (std::vector<std::string>{"A", "b", "Cebula", pl("Ćma"_pl), "Data", "kit"}));
               EXPECT_TRUE(item_read(c));
               // Case of the start folder does not matter; the tree's spelling shows.
               EXPECT_EQ(marked(d), "C:\\Data\\");
               EXPECT_EQ(shown_path(d), "C:\\Data\\");
               QTreeWidgetItem* data = child(c, "Data");
               EXPECT_TRUE(item_read(data));
               EXPECT_FALSE(data->isExpanded());
               QTreeWidgetItem* sub = child(data, "Sub");
               ASSERT_NE(sub, nullptr);
               EXPECT_FALSE(item_read(sub));  // one level ahead only
               // Marking Data opened C:\ on the way, which read one level below C's folders.
               EXPECT_TRUE(item_read(child(c, "A")));
               EXPECT_FALSE(item_read(child(child(c, "A"), "B")));
           }),
           chooser(key(Qt::Key_Escape))});
    EXPECT_EQ(k.ui->VQXDIRSELECT("c:\\data", false, {}), "");
    EXPECT_EQ(k.ui->chooser().last(), "");
}

TEST(DirSelect, StartFoldersThatDoNotFullyExist) {
    Disk k;
    struct Case {
        std::optional<std::string> start;
        std::string marked;
    } cases[] = {
        {"C:\\Data\\Nie ma\\", "C:\\Data\\"},
        {"c:\\data\\sub\\deep", "C:\\Data\\Sub\\Deep\\"},
        {"", "C:\\"},
        {std::nullopt, "C:\\"},
        {"C:\\.ukryty\\x\\", "C:\\"},
    };
    for (const auto& c : cases) {
        drive({chooser([&](QWidget* d) { EXPECT_EQ(marked(d), c.marked); }), chooser(key(Qt::Key_Escape))});
        k.ui->VQXDIRSELECT(c.start, true, {});
    }
    // A start folder on a drive the tree does not have: nothing to walk; giving up still works.
    drive({chooser(key(Qt::Key_Escape))});
    EXPECT_EQ(k.ui->VQXDIRSELECT("Q:\\x\\", true, {}), "");

    // OK on an empty or blank path field complains and stays.
    drive({chooser([&](QWidget* d) { field(d)->setFocus(); }), chooser([&](QWidget* d) { field(d)->setText("   "); }),
           chooser(click("pb_Ok")),
           question([](QWidget* q) {
               EXPECT_EQ(gui::from_qstring(q->findChild<QLabel*>("text")->text()), pl("Nie wybrano żadanego katalogu!"_pl));
               EXPECT_EQ(q->windowTitle(), QStringLiteral("Uwaga!"));
           }),
           question(key(Qt::Key_Escape)), chooser(idle()), chooser(key(Qt::Key_Escape))});
    EXPECT_EQ(k.ui->VQXDIRSELECT("C:\\A\\", true, {}), "");
}

TEST(DirSelect, OkReturnsTheFolderAndAKeptDialogComesBackAsLeft) {
    Disk k;
    drive({chooser(key(Qt::Key_Return))});
    EXPECT_EQ(k.ui->VQXDIRSELECT("C:\\A\\", false, {}), "C:\\A\\");
    EXPECT_EQ(k.ui->chooser().last(), "C:\\A\\");
    ASSERT_NE(k.ui->chooser().kept(), nullptr);
    EXPECT_FALSE(k.kept().dialog()->isVisible());

    // The same start again: the tree as it was left (Enter opened A), without walking; the user
    // moves down and picks with the mouse.
    drive({chooser([&](QWidget* d) {
               EXPECT_EQ(marked(d), "C:\\A\\");
               EXPECT_TRUE(tree(d)->currentItem()->isExpanded());
           }),
           chooser(key(Qt::Key_Down)), chooser([&](QWidget* d) { EXPECT_EQ(shown_path(d), "C:\\A\\B\\"); }),
           chooser(click("pb_Ok"))});
    EXPECT_EQ(k.ui->VQXDIRSELECT(std::nullopt, false, {}), "C:\\A\\B\\");

    // Cancel leaves the last folder.
    drive({chooser(click("pb_Esc"))});
    EXPECT_EQ(k.ui->VQXDIRSELECT("C:\\Data\\", false, {}), "");
    EXPECT_EQ(k.ui->chooser().last(), "C:\\A\\B\\");
    drive({chooser(close_box())});
    EXPECT_EQ(k.ui->VQXDIRSELECT("C:\\Data\\", false, {}), "");

    EXPECT_EQ(k.ui->VQXDIRSELECT("CLOSE", false, {}), "");
    EXPECT_EQ(k.ui->chooser().kept(), nullptr);
    EXPECT_EQ(k.ui->VQXDIRSELECT("CLOSE", false, {}), "");  // nothing kept: nothing happens
    EXPECT_EQ(k.ui->chooser().last(), "C:\\A\\B\\");
}

TEST(DirSelect, ATypedMissingFolderIsMadeOnConfirmation) {
    Disk k;
    drive({chooser([](QWidget* d) { field(d)->setFocus(); }), chooser([](QWidget* d) { field(d)->setText("d:\\nowy\\katalog"); }), chooser(key(Qt::Key_Return)),
           question([](QWidget* q) {
               EXPECT_EQ(gui::from_qstring(q->findChild<QLabel*>("text")->text()),
                         pl("Wprowadzony katalog nie istnieje!\nCzy mam go utworzyć?"_pl));
               EXPECT_TRUE(q->isModal());  // the chooser takes no second OK meanwhile
           }),
           question(key(Qt::Key_Return))});
    EXPECT_EQ(k.ui->VQXDIRSELECT("C:\\", true, {}), "d:\\nowy\\katalog\\");
    EXPECT_TRUE(k.on_disk("d/nowy/katalog"));

    // Refused: nothing made, the chooser stays.
    drive({chooser([](QWidget* d) { field(d)->setFocus(); }), chooser([](QWidget* d) { field(d)->setText("D:\\inny"); }), chooser(key(Qt::Key_Return)),
           question(key(Qt::Key_R)), chooser(idle()), chooser(key(Qt::Key_Escape))});
    EXPECT_EQ(k.ui->VQXDIRSELECT("C:\\", true, {}), "");
    EXPECT_FALSE(k.on_disk("d/inny"));

    // Creation fails: the error names the path.
    drive({chooser([](QWidget* d) { field(d)->setFocus(); }), chooser([](QWidget* d) { field(d)->setText("Q:\\x"); }), chooser(key(Qt::Key_Return)),
           question(key(Qt::Key_Return)), chooser(idle()), chooser(idle()),
           question([](QWidget* q) {
               EXPECT_EQ(q->windowTitle(), QString::fromUtf8("Błąd!"));
               EXPECT_EQ(gui::from_qstring(q->findChild<QLabel*>("text")->text()),
                         pl("Nie da się utworzyć katalogu o nazwie:\n*Q:\\x\\*"_pl));
           }),
           question(key(Qt::Key_Return)), chooser(idle()), chooser(key(Qt::Key_Escape))});
    EXPECT_EQ(k.ui->VQXDIRSELECT("C:\\", true, {}), "");
}

TEST(DirSelect, SpaceOpensAndClosesInsertMakesAFolder) {
    Disk k;
    drive({chooser(key(Qt::Key_Space)), chooser(idle()),
           chooser([&](QWidget* d) {
               QTreeWidgetItem* data = tree(d)->currentItem();
               EXPECT_TRUE(data->isExpanded());
               EXPECT_TRUE(item_read(child(data, "Sub")));  // the level below its children too
           }),
           chooser(key(Qt::Key_Space)), chooser(idle()),
           chooser([&](QWidget* d) { EXPECT_FALSE(tree(d)->currentItem()->isExpanded()); }),
           chooser([](QWidget* d) { field(d)->setFocus(); }), chooser(key(Qt::Key_Space)), chooser(idle()),
           chooser([&](QWidget* d) {
               EXPECT_TRUE(tree(d)->hasFocus() || d->focusWidget() == tree(d));
               EXPECT_TRUE(tree(d)->currentItem()->isExpanded());
               EXPECT_EQ(shown_path(d), "C:\\Data\\ ");  // the Space also reached the field
           }),
           chooser(key(Qt::Key_Insert)),
           entry([](QWidget* e) {
               EXPECT_EQ(e->windowTitle(), QStringLiteral("Nowy katalog"));
               EXPECT_EQ(e->findChild<QLineEdit*>("entry")->text(), QStringLiteral("NowyKatalog"));
           }),
           entry(key(Qt::Key_Return)),
           once_gone("VQX_EDTSTR", chooser([&](QWidget* d) {
               QTreeWidgetItem* data = tree(d)->currentItem();
               ASSERT_EQ(data->childCount(), 2);
               QTreeWidgetItem* made = data->child(1);  // appended last, not sorted in
               EXPECT_EQ(item_caption(made), "NowyKatalog");
               EXPECT_EQ(item_data(made), "C:\\Data\\NowyKatalog\\");
               EXPECT_FALSE(item_read(made));
               EXPECT_EQ(marked(d), "C:\\Data\\");
           })),
           chooser(key(Qt::Key_Escape))});
    k.ui->VQXDIRSELECT("C:\\Data\\", true, {});
    EXPECT_TRUE(k.on_disk("c/Data/NowyKatalog"));
}

TEST(DirSelect, NamesTheDiskRefusesKeepTheEntryOpen) {
    Disk k;
    const char* refused[] = {"Sub", "..", "a\\..\\..\\x", "   "};
    for (const char* name : refused) {
        drive({chooser(key(Qt::Key_Insert)),
               entry([name](QWidget* e) { e->findChild<QLineEdit*>("entry")->setText(QString::fromUtf8(name)); }),
               entry(key(Qt::Key_Return)),
               // Blank comes back at once; the others flash and wait: give up.
               chooser(idle()), chooser([](QWidget*) {
                   if (QWidget* e = find_window("VQX_EDTSTR")) QTest::keyClick(e->findChild<QLineEdit*>("entry"), Qt::Key_Escape);
               }),
               chooser([&](QWidget* d) { EXPECT_EQ(tree(d)->currentItem()->childCount(), 1) << name; }),
               chooser(key(Qt::Key_Escape))});
        k.ui->VQXDIRSELECT("C:\\Data\\", true, {});
    }
    EXPECT_FALSE(k.on_disk("x"));
    EXPECT_EQ(k.tone.calls.size(), 3u);  // one flash for each name tried on the disk
}

TEST(DirSelect, ContextMenuSwapsItsSecondItem) {
    Disk k;
    drive({chooser(idle()), chooser([&](QWidget* d) {
        _VQX_DIR& v = k.kept();
        k.kept().item_expanded(drive_item(d, 'C'));
        tree(d)->doItemsLayout();
        QTreeWidgetItem* a = child(drive_item(d, 'C'), "A");
        const QPoint at = tree(d)->visualItemRect(a).center();
        CHECK_MENU(v, v.oMenu, at);
        EXPECT_EQ(tree(d)->currentItem(), a);
        EXPECT_TRUE(a->isExpanded());
        EXPECT_TRUE(item_read(child(a, "B")));
        EXPECT_EQ(v.oMenu->actions()[1]->text(), QString::fromUtf8("&Zwiń"));
        v.oMenu->actions()[1]->trigger();
        EXPECT_FALSE(a->isExpanded());
        CHECK_MENU(v, v.oMenu, tree(d)->visualItemRect(child(drive_item(d, 'C'), "b")).center());
        EXPECT_EQ(shown_path(d), "C:\\b\\");
        EXPECT_EQ(v.oMenu->actions()[1]->text(), QString::fromUtf8("&Rozwiń"));  // no sub-folders: still closed
        const QStringList texts = [&] {
            QStringList t;
            for (QAction* x : v.oMenu->actions()) t << x->text();
            return t;
        }();
        EXPECT_EQ(texts, (QStringList{"&Wybierz", QString::fromUtf8("&Rozwiń"), "", QString::fromUtf8("&Utwórz nowy"),
                                      QString::fromUtf8("&Zmień nazwę"), "&Skasuj"}));
    }),
           chooser(key(Qt::Key_Escape))});
    k.ui->VQXDIRSELECT("C:\\", true, {});
}

// The context menu opened on the marked folder as the right mouse button opens it.
Step open_menu() {
    return [](QWidget* d) {
        QTreeWidget* t = tree(d);
        t->doItemsLayout();
        emit t->customContextMenuRequested(t->visualItemRect(t->currentItem()).center());
    };
}
// A key pressed in the open context menu, on the item of that text (none: where it stands).
Step in_menu(Qt::Key k, const char* item = nullptr) {
    return [k, item](QWidget*) {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "no open context menu";
        if (item) {
            QAction* a = nullptr;
            for (QAction* x : menu->actions())
                if (x->text() == QString::fromUtf8(item)) a = x;
            ASSERT_NE(a, nullptr) << item;
            menu->setActiveAction(a);
        }
        QTest::keyClick(menu, k);
    };
}

TEST(DirSelect, KeysInTheOpenContextMenuAreTheMenusOwn) {
    struct Case {
        const char* name;
        std::vector<Act> keys;  // from the open menu until the chooser is back to itself
        Step last;              // the chooser's own last key
        std::string result;
        const char* on_disk;
        bool exists;
    };
    const std::vector<Case> cases = {
        {"Esc closes only the menu", {chooser(in_menu(Qt::Key_Escape))}, key(Qt::Key_Return), "C:\\Data\\", "c/Data", true},
        {"Enter on Skasuj deletes and stays",
         {chooser(in_menu(Qt::Key_Return, "&Skasuj")), question(key(Qt::Key_Return)), once_gone("ALARM", chooser(idle()))},
         key(Qt::Key_Escape), "", "c/Data", false},
        {"Enter on Utworz nowy makes a folder and stays",
         {chooser(in_menu(Qt::Key_Return, "&Utwórz nowy")), entry(key(Qt::Key_Return)),
          once_gone("VQX_EDTSTR", chooser(idle()))},
         key(Qt::Key_Escape), "", "c/Data/NowyKatalog", true},
    };
    for (const Case& c : cases) {
        Disk k;
        bool back = false;
        std::vector<Act> acts = {chooser(open_menu()), chooser(idle()), chooser([&](QWidget*) {
                                     ASSERT_NE(QApplication::activePopupWidget(), nullptr) << c.name;
                                 })};
        acts.insert(acts.end(), c.keys.begin(), c.keys.end());
        acts.push_back(chooser(idle()));
        acts.push_back(chooser([&](QWidget* d) {
            back = true;
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << c.name;
            EXPECT_TRUE(d->isVisible()) << c.name;
        }));
        acts.push_back(chooser(c.last));
        drive(acts);
        EXPECT_EQ(k.ui->VQXDIRSELECT("C:\\Data\\", true, {}), c.result) << c.name;
        EXPECT_TRUE(back) << c.name << ": the chooser ended with the menu";
        EXPECT_EQ(k.on_disk(c.on_disk), c.exists) << c.name;
    }
}

TEST(DirSelect, RenameRewritesTheDescendantsPaths) {
    Disk k;
    drive({chooser([&](QWidget* d) {
               // Read K and L first, as a user opening them would.
               QTreeWidgetItem* b = tree(d)->currentItem();
               k.kept().item_expanded(b);
               k.kept().item_expanded(child(b, "K"));
               k.kept().NodeEdit(false);
           }),
           entry([](QWidget* e) {
               EXPECT_EQ(e->windowTitle(), QStringLiteral("Zmiana nazwy"));
               EXPECT_EQ(e->findChild<QLineEdit*>("entry")->text(), QStringLiteral("B"));
               e->findChild<QLineEdit*>("entry")->setText("X");
           }),
           entry(key(Qt::Key_Return)), once_gone("VQX_EDTSTR", chooser(idle())),
           chooser([&](QWidget* d) {
               QTreeWidgetItem* x = tree(d)->currentItem();
               EXPECT_EQ(item_caption(x), "X");
               EXPECT_EQ(item_data(x), "C:\\A\\X\\");
               EXPECT_EQ(shown_path(d), "C:\\A\\X\\");
               QTreeWidgetItem* kk = child(x, "K");
               ASSERT_NE(kk, nullptr);
               EXPECT_EQ(item_data(kk), "C:\\A\\X\\K\\");
               EXPECT_EQ(item_data(child(kk, "L")), "C:\\A\\X\\K\\L\\");
               EXPECT_TRUE(d->isEnabled());
               // A drive is not renamed: a short tone only.
               tree(d)->setCurrentItem(drive_item(d, 'D'));
               k.kept().NodeEdit(false);
               EXPECT_EQ(find_window("VQX_EDTSTR"), nullptr);
           }),
           chooser(key(Qt::Key_Escape))});
    k.ui->VQXDIRSELECT("C:\\A\\B\\", true, {});
    EXPECT_TRUE(k.on_disk("c/A/X/K/L"));
    EXPECT_FALSE(k.on_disk("c/A/B"));
    ASSERT_EQ(k.tone.calls.size(), 1u);
    EXPECT_EQ(k.tone.calls[0].frequency, 500);
}

TEST(DirSelect, DeleteRemovesEverythingAfterOneConfirmation) {
    Disk k;
    stdfs::create_directories(k.root / "c/Data/Sub/Deep/More");
    std::ofstream(k.root / "c/Data/plik.txt") << "x";
    std::ofstream(k.root / "c/Data/.ukryty.txt") << "x";
    std::ofstream(k.root / "c/Data/Sub/tylko.txt") << "x";
    stdfs::permissions(k.root / "c/Data/Sub/tylko.txt", stdfs::perms::owner_read | stdfs::perms::group_read);
    stdfs::create_directories(k.root / "outside");
    std::ofstream(k.root / "outside/keep.txt") << "x";
    stdfs::create_directory_symlink(k.root / "outside", k.root / "c/Data/Sub/link");
    drive({chooser([&](QWidget*) { k.kept().NodeDelete(); }),
           question([](QWidget* q) {
               EXPECT_EQ(q->windowTitle(), QStringLiteral("Kasowanie katalogu"));
               EXPECT_EQ(gui::from_qstring(q->findChild<QLabel*>("text")->text()),
                         pl("Potwierdź zamiar skasowania katalogu\nData\noraz wszystkich podkatalogów wraz z plikami?"_pl));
               EXPECT_EQ(q->findChild<QPushButton*>("button2")->text(), QStringLiteral("Rezygnuje"));
           }),
           question(key(Qt::Key_Return)), once_gone("ALARM", chooser(idle())),
           chooser([&](QWidget* d) {
               EXPECT_EQ(marked(d), "C:\\");
               EXPECT_EQ(shown_path(d), "C:\\");
               EXPECT_EQ(child(drive_item(d, 'C'), "Data"), nullptr);
           }),
           chooser(key(Qt::Key_Escape))});
    k.ui->VQXDIRSELECT("C:\\Data\\", true, {});
    EXPECT_FALSE(k.on_disk("c/Data"));
    EXPECT_TRUE(k.on_disk("outside/keep.txt"));  // the link was not followed
}

TEST(DirSelect, DeleteRefusedOrImpossible) {
    Disk k;
    // "Rezygnuje" by its initial: nothing changes.
    drive({chooser([&](QWidget*) { k.kept().NodeDelete(); }), question(key(Qt::Key_R)), once_gone("ALARM", chooser(idle())),
           chooser([&](QWidget* d) { EXPECT_EQ(marked(d), "C:\\Data\\"); }), chooser(key(Qt::Key_Escape))});
    k.ui->VQXDIRSELECT("C:\\Data\\", true, {});
    EXPECT_TRUE(k.on_disk("c/Data/Sub"));

    // A drive is refused with a notice.
    drive({chooser([&](QWidget*) { k.kept().NodeDelete(); }),
           question([](QWidget* q) {
               EXPECT_EQ(gui::from_qstring(q->findChild<QLabel*>("text")->text()),
                         pl("Skasowanie zawartości całego dysku\n nie jest możliwe!"_pl));
           }),
           question(key(Qt::Key_Return)), once_gone("ALARM", chooser(key(Qt::Key_Escape)))});
    k.ui->VQXDIRSELECT("D:\\", true, {});

    // The folder cannot be removed: it stays on the disk and in the tree.
    fs::FaultScope faults;
    for (int i = 1; i <= 8; ++i) fs::fail_nth(fs::Op::RemoveFolder, i);
    drive({chooser([&](QWidget*) { k.kept().NodeDelete(); }), question(key(Qt::Key_Return)), once_gone("ALARM", chooser(idle())),
           chooser([&](QWidget* d) {
               EXPECT_EQ(marked(d), "C:\\Data\\");
               EXPECT_NE(child(drive_item(d, 'C'), "Data"), nullptr);
           }),
           chooser(key(Qt::Key_Escape))});
    k.ui->VQXDIRSELECT("C:\\Data\\", true, {});
    EXPECT_TRUE(k.on_disk("c/Data"));
}

TEST(DirSelect, WideningMovesTheButtonsApart) {
    Disk k;
    drive({chooser([&](QWidget* d) {
               EXPECT_EQ(gui::window_box(d, gui::kDialogFrame).w, 236);
               EXPECT_EQ(gui::window_box(d, gui::kDialogFrame).h, 322);
               EXPECT_EQ(d->minimumSize(), d->size());
               d->resize(472 - 8, d->height());
           }),
           chooser([&](QWidget* d) {
               EXPECT_EQ(gui::window_box(d->findChild<QWidget*>("pb_Ok"), {}), (gui::Box{72, 12, 96, 24}));
               EXPECT_EQ(gui::window_box(d->findChild<QWidget*>("pb_Esc"), {}), (gui::Box{288, 12, 96, 24}));
               EXPECT_EQ(gui::window_box(tree(d), {}), (gui::Box{12, 84, 440, 322 - 130}));
               EXPECT_EQ(gui::window_box(field(d), {}), (gui::Box{12, 48, 440, 24}));
           }),
           chooser(key(Qt::Key_Escape))});
    k.ui->VQXDIRSELECT("C:\\", true, {});
}

}  // namespace

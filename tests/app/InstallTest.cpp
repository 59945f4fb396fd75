// The wizard's installation actions (the copy into "C:\Zentora\", the
// desktop and autorun entries) and the About page's links, on a machine with
// the real service.

#include "FileText.h"
#include "MainWindowFixture.h"

#include "app/TLinkLabel.h"
#include "controls/TGPRSButton.h"
#include "controls/TTransPanel.h"
#include "platform/base/CommandLine.h"
#include "platform/system/Shell.h"

#include <QCheckBox>
#include <QListWidget>
#include <QMessageBox>

#include <fstream>
#include <map>
#include <sstream>

using namespace sp;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> EntryKeys(const fs::path& path) {
    std::map<std::string, std::string> keys;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// The desktop entry format's reading of Exec: the string escapes first, then
// the arguments, double-quoted ones with \" \` \$ \\ inside.
std::vector<std::string> ExecArguments(const std::string& value) {
    std::string s;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') {
            s.push_back('\\');
            ++i;
        } else {
            s.push_back(value[i]);
        }
    }
    std::vector<std::string> args;
    std::string cur;
    bool quoted = false;
    bool any = false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (quoted) {
            if (c == '\\' && i + 1 < s.size()) {
                cur.push_back(s[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                cur.push_back(c);
            }
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ' ') {
            if (any || !cur.empty())
                args.push_back(cur);
            cur.clear();
            any = false;
        } else if (c == '%' && i + 1 < s.size() && s[i + 1] == '%') {
            cur.push_back('%');
            ++i;
        } else {
            cur.push_back(c);
        }
    }
    if (any || !cur.empty())
        args.push_back(cur);
    return args;
}

// The plain message dialogs shown from now on, answered with OK.
class PlainBoxRecorder {
public:
    PlainBoxRecorder() {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible())
                return;
            titles.push_back(box->windowTitle().toStdString());
            texts.push_back(box->text().toStdString());
            box->accept();
        });
        timer_.start();
    }
    std::vector<std::string> titles;
    std::vector<std::string> texts;

private:
    QTimer timer_;
};

} // namespace

class Install : public MainWindowTest {
protected:

    TfrmGprsMain& StartOnInstallationPage() {
        StoreSettings(0, "");
        TfrmGprsMain& w = Start();
        EXPECT_EQ(w.FPage, 0);
        w.UpdatePage();
        return w;
    }

    static void Boxes(TfrmGprsMain& w, bool desktop, bool autorun, bool copy) {
        w.chbDesktop->setChecked(desktop);
        w.chbAutorun->setChecked(autorun);
        w.chbCopy->setChecked(copy);
    }

    // A machine root of another kind, or below another temporary folder.
    void Reroot(int version, bool nt, const fs::path& tmp = {}) {
        root_.reset();
        if (!tmp.empty())
            ::setenv("TMPDIR", tmp.c_str(), 1);
        root_ = std::make_unique<RasTestRoot>(version, nt);
        ::unsetenv("TMPDIR");
        sp::ras::EnsureDefaultMachine();
        UseHomeInRoot();
    }

    // An emulated all-users setup: machine.ini names the common folders.
    void NameCommonFolders() {
        std::ofstream ini(MachineRoot() / "machine.ini", std::ios::app);
        ini << "[folders]\nCommonDesktop=C:\\Documents and Settings\\All Users\\Desktop\n"
            << "CommonStartup=" << (root_->Path() / "all users startup").string() << "\n";
    }

    fs::path UserDesktop() const { return root_->Path() / "home" / "Desktop"; }
    fs::path UserAutostart() const { return root_->Path() / "home" / ".config" / "autostart"; }
    static fs::path CommonStartup() { return SpecialFolderPath(CSIDL_COMMON_STARTUP); }
    static fs::path Program() { return ProgramFile(); }
    static fs::path CopyFolder() { return root_path() / "drive_c" / "Zentora"; }
    static fs::path root_path() { return MachineRoot(); }
};

TEST_F(Install, AllBoxesCopyAndPutBothEntriesInTheUsersOwnFolders) {
    TfrmGprsMain& w = StartOnInstallationPage();
    Boxes(w, true, true, true);
    Click(w.btnNext);
    EXPECT_EQ(w.FStage, 2);
    EXPECT_EQ(w.FPage, 2);

    const fs::path copy = CopyFolder() / Program().filename();
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(fs::file_size(copy), fs::file_size(Program()));
    EXPECT_TRUE((fs::status(copy).permissions() & fs::perms::owner_exec) != fs::perms::none);
    // Nothing half-written is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(CopyFolder()), fs::directory_iterator()), 1);

    // On the NT family too: the emulated all-users folders would be seen by
    // nobody.
    const fs::path desktop = UserDesktop() / "Zentora Skyportal.desktop";
    const fs::path startup = UserAutostart() / "Zentora Skyportal.desktop";
    ASSERT_TRUE(fs::exists(desktop));
    ASSERT_TRUE(fs::exists(startup));
    EXPECT_TRUE((fs::status(desktop).permissions() & fs::perms::owner_exec) != fs::perms::none);
    // What the desktop's own checker says of them.
    for (const fs::path& entry : {desktop, startup}) {
        const fs::path out = root_->Path() / "validate.txt";
        const std::string cmd = "desktop-file-validate '" + entry.string() + "' >'" + out.string() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << "desktop-file-validate (desktop-file-utils, installed by scripts/setup): "
                                               << ReadFile(out);
        EXPECT_EQ(ReadFile(out), "") << entry;
    }
    auto d = EntryKeys(desktop);
    auto s = EntryKeys(startup);
    EXPECT_EQ(d["Type"], "Application");
    EXPECT_EQ(d["Name"], "Zentora Skyportal");
    EXPECT_EQ(d["Comment"], "Зентора Skyportal");
    EXPECT_EQ(ExecArguments(d["Exec"]), std::vector<std::string>{copy.string()});
    EXPECT_EQ(ExecArguments(s["Exec"]), (std::vector<std::string>{copy.string(), "/auto"}));
    EXPECT_EQ(d["Path"], CopyFolder().string());
    EXPECT_EQ(s["Path"], CopyFolder().string());

    // A second run of the wizard replaces all three.
    CloseWindow();
    for (const fs::path& stale : {desktop, startup, copy})
        std::ofstream(stale, std::ios::trunc) << "[Desktop Entry]\nName=stale\n";
    TfrmGprsMain& again = StartOnInstallationPage();
    Boxes(again, true, true, true);
    again.aNextExecute();
    EXPECT_EQ(again.FStage, 2);
    EXPECT_EQ(EntryKeys(desktop)["Name"], "Zentora Skyportal");
    EXPECT_EQ(ExecArguments(EntryKeys(desktop)["Exec"]), std::vector<std::string>{copy.string()});
    EXPECT_EQ(ExecArguments(EntryKeys(startup)["Exec"]), (std::vector<std::string>{copy.string(), "/auto"}));
    EXPECT_EQ(fs::file_size(copy), fs::file_size(Program()));
}

TEST_F(Install, WithoutTheCopyTheEntriesPointToTheRunningProgram) {
    TfrmGprsMain& w = StartOnInstallationPage();
    Boxes(w, true, true, false);
    w.aNextExecute();
    EXPECT_EQ(w.FStage, 2);
    EXPECT_FALSE(fs::exists(CopyFolder() / Program().filename()));
    EXPECT_EQ(ExecArguments(EntryKeys(UserDesktop() / "Zentora Skyportal.desktop")["Exec"]),
              std::vector<std::string>{Program().string()});
    EXPECT_EQ(EntryKeys(UserAutostart() / "Zentora Skyportal.desktop")["Path"], Program().parent_path().string());
}

TEST_F(Install, NoBoxOnlyMovesToTheMainPage) {
    TfrmGprsMain& w = StartOnInstallationPage();
    Boxes(w, false, false, false);
    w.aNextExecute();
    EXPECT_EQ(w.FStage, 2);
    EXPECT_EQ(w.TopPage(), w.pnlMain);
    EXPECT_FALSE(fs::exists(CopyFolder()));
    EXPECT_FALSE(fs::exists(UserDesktop()));
    EXPECT_FALSE(fs::exists(UserAutostart()));
}

TEST_F(Install, NamedAllUsersFoldersServeTheNtFamilyOnly) {
    NameCommonFolders();
    TfrmGprsMain& w = StartOnInstallationPage();
    Boxes(w, true, true, false);
    w.aNextExecute();
    EXPECT_EQ(w.FStage, 2);
    EXPECT_TRUE(fs::exists(MachineDriveC() / "Documents and Settings" / "All Users" / "Desktop" /
                           "Zentora Skyportal.desktop"));
    EXPECT_EQ(ExecArguments(EntryKeys(root_->Path() / "all users startup" / "Zentora Skyportal.desktop")["Exec"]),
              (std::vector<std::string>{Program().string(), "/auto"}));
    EXPECT_FALSE(fs::exists(UserDesktop()));
    EXPECT_FALSE(fs::exists(UserAutostart()));
    CloseWindow();

    // The 9x family has no all-users folders: the user's own, whatever is named.
    Reroot(410, false);
    NameCommonFolders();
    TfrmGprsMain& w9x = StartOnInstallationPage();
    Boxes(w9x, true, true, false);
    w9x.aNextExecute();
    EXPECT_EQ(w9x.FStage, 2);
    EXPECT_TRUE(fs::exists(UserDesktop() / "Zentora Skyportal.desktop"));
    EXPECT_EQ(ExecArguments(EntryKeys(UserAutostart() / "Zentora Skyportal.desktop")["Exec"]),
              (std::vector<std::string>{Program().string(), "/auto"}));
    EXPECT_FALSE(fs::exists(CommonStartup()));
}

TEST_F(Install, AFolderThatCannotBeCreatedGivesTheErrorBoxAndStays) {
    // Something that is not a folder stands where the folder would be.
    fs::create_directories(CopyFolder().parent_path());
    std::ofstream(CopyFolder()) << "not a folder";
    TfrmGprsMain& w = StartOnInstallationPage();
    Boxes(w, true, true, true);
    MsgBoxRecorder boxes;
    w.aNextExecute();
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Ошибка: невозможно создать каталог C:\\Zentora\\");
    EXPECT_EQ(w.FStage, 0);
    EXPECT_EQ(w.FPage, 0);
    EXPECT_EQ(w.TopPage(), w.pnlSettings);
    EXPECT_FALSE(fs::exists(UserDesktop()));
    EXPECT_FALSE(fs::exists(UserAutostart()));
}

TEST_F(Install, AFailedCopyGivesThePlainDialogAndStays) {
    // A folder of the program's name cannot be replaced by the copy.
    fs::create_directories(CopyFolder() / Program().filename() / "busy");
    TfrmGprsMain& w = StartOnInstallationPage();
    Boxes(w, true, true, true);
    PlainBoxRecorder plain;
    MsgBoxRecorder boxes;
    w.aNextExecute();
    EXPECT_TRUE(boxes.texts.empty());
    ASSERT_EQ(plain.texts.size(), 1u);
    EXPECT_EQ(plain.titles[0], "Зентора Skyportal");
    EXPECT_EQ(plain.texts[0], "Ошибка: невозможно скопировать файл " + HostPathToWindows(Program()) +
                                  " в каталог C:\\Zentora\\");
    EXPECT_EQ(w.FStage, 0);
    EXPECT_EQ(w.TopPage(), w.pnlSettings);
    EXPECT_FALSE(fs::exists(UserDesktop()));
    // Nothing half-copied is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(CopyFolder()), fs::directory_iterator()), 1);
}

TEST_F(Install, AboutLinksOpenTheSiteAndTheMailAddress) {
    const fs::path opened = root_->Path() / "opened.txt";
    const fs::path opener = root_->Path() / "opener.sh";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    ::setenv("SKYPORTAL_OPEN", opener.c_str(), 1);
    StoreSettings(2, "USB GPRS Modem");
    TfrmGprsMain& w = Start();
    w.lblAboutClick();
    ASSERT_EQ(w.TopPage(), w.pnlAbout);
    EXPECT_TRUE(w.lblWWW->isVisibleTo(w.pnlAbout));
    EXPECT_TRUE(w.lblOwner->text().contains(QStringLiteral("Телефон абонентской службы")));
    // A single click or another button's double click does nothing; a
    // double click opens.
    Click(w.lblWWW);
    QTest::mouseDClick(w.lblWWW, Qt::RightButton);
    QTest::mouseDClick(w.lblWWW, Qt::LeftButton);
    QTest::mouseDClick(w.lblMail, Qt::LeftButton);
    // Each opener is a process of its own, so the two may finish in either order.
    const bool done = WaitFor([&] {
        const std::string text = ReadFile(opened);
        return text.find("mailto") != std::string::npos && text.find("http") != std::string::npos;
    });
    ::unsetenv("SKYPORTAL_OPEN");
    ASSERT_TRUE(done);
    const std::string text = ReadFile(opened);
    EXPECT_TRUE(text == "http://www.zentora.ru\nmailto:skyportal@zentora.ru\n" ||
                text == "mailto:skyportal@zentora.ru\nhttp://www.zentora.ru\n")
        << text;
}

TEST_F(Install, APathWithBlanksQuotesAndShellCharactersStaysOneArgument) {
    const fs::path parent = fs::temp_directory_path() / "sp h13 \"q\" $HOME `id` ;x";
    fs::create_directories(parent);
    Reroot(501, true, parent);
    ASSERT_NE(root_->Path().string().find("\" $HOME `id` ;x"), std::string::npos);
    TfrmGprsMain& w = StartOnInstallationPage();
    Boxes(w, true, true, true);
    w.aNextExecute();
    ASSERT_EQ(w.FStage, 2);
    const fs::path copy = CopyFolder() / Program().filename();
    auto s = EntryKeys(UserAutostart() / "Zentora Skyportal.desktop");
    EXPECT_EQ(ExecArguments(s["Exec"]), (std::vector<std::string>{copy.string(), "/auto"}));
    EXPECT_EQ(s["Path"], CopyFolder().string());
    CloseWindow();
    root_.reset();
    std::error_code ec;
    fs::remove_all(parent, ec);
}

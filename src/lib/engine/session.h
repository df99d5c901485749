#pragma once
// One run of the installer: its run-time settings, its seams to time, pauses, tones and the event
// queue, and the PUBLIC variables that every part of the system shares. Every service is set from
// the start (to the real one of the machine); tests set each to a private or recording one.
#include <string>
#include <unordered_map>

#include "lib/engine/message_box.h"
#include "platform/fs/fs.h"
#include "platform/runtime/event_pump.h"
#include "platform/runtime/settings.h"
#include "platform/runtime/value.h"
#include "platform/table/workspace.h"

namespace qrv::reg {
class Registry;
}

namespace qrv {

// The event queue of a run without windows: nothing is ever pending.
rt::EventPump& idle_event_pump();

// The registry store of the user running the system ($XDG_CONFIG_HOME/qrv/registry.reg), its
// computer name seeded from the host name; made on first use.
reg::Registry& user_registry();

// A file as it went to the table engine: the Windows-form name the system knows it by, and the
// extension of its host path.
struct EngineName {
    std::string windows;
    std::string host_extension;
};

struct Session {
    rt::Settings settings;
    rt::Clock* clock = &rt::system_clock();
    rt::Pauser* pauser = &rt::system_pauser();
    rt::ToneSink* tone = &rt::system_tone();
    // The window system's queue; until the first window exists, a queue that never holds anything.
    rt::EventPump* events = &idle_event_pump();
    // Files and folders: Windows-form paths mapped through the drive map and the kit folder. Tests
    // point it at a FileSystem of their own over a temporary folder.
    fs::FileSystem* files = &fs::host_file_system();
    // The plain message box of the table-engine set-up: the standard error stream until a window
    // system takes it over.
    PlainMessageBox* message_box = &stderr_message_box();
    // The run's work areas, engines and collation (follows the settings above).
    table::Workspace workspace{settings};
    // The Windows registry: the user's store.
    reg::Registry* registry = &user_registry();
    // The names of the files handed to the table engine, by host path without its extension: the
    // engine names a file it fails on by its host path (lib/tables/fields.h, named_for_user).
    std::unordered_map<std::string, EngineName> engine_names;

    // PUBLIC variables of the run.
    std::string wersja_p;  // program version of the kit, "26.01.070"
    std::string wersja_b;  // database version the program needs, "026.01.070"
    std::string roczek;    // year of the books, four digits
    std::string cPulpit, cMenu, cProgram, cBaza, cQRV;
    std::string nazwa_sieciowa;
    rt::Value fh8, fh9, fh10, fh11, fh12, h_org;
    std::string lpp_alfabet;
    // Duration class under which the installer stores the measured length of an upgrade: 2 at
    // start, raised to 5 by a full re-index of an old company, set to 1 once a duration is stored.
    int klasa_czasu = 2;
    rt::Value bErr, brok0, brok1;

    // Kept for the run by the workstation-name routines: the name once computed, and the computer
    // name once read.
    std::string sNazwa;
    std::string netname_cache;
};

}  // namespace qrv

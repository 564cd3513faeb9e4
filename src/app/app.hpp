#pragma once
// The program: start-up and its modes, the watcher, one run, snapshot reading, the self-test,
// the session the program's tasks share, reporting, the log file and the diagnosis packer.

#include "app/diagnosis.hpp"
#include "app/logfile.hpp"
#include "app/program.hpp"
#include "app/report.hpp"
#include "app/session.hpp"
#include "app/startup.hpp"

#pragma once
// The program: shared run state, reporting, the log file and the diagnosis packer.

#include "app/diagnosis.hpp"
#include "app/logfile.hpp"
#include "app/report.hpp"
#include "app/runstate.hpp"

// The run unit tests' helpers: the temporary board, host files, temp folders.
#pragma once

#include "support/board.h"
#include "support/host_files.h"
#include "support/temp_folder.h"

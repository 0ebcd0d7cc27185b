// The unpacking tools' tests: the support library's pieces they use.
#pragma once

#include "support/arc_builder.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/manifest.h"
#include "support/sha256.h"
#include "support/temp_folder.h"
#include "support/unpack_result.h"
#include "support/zip_builder.h"

// libclamav in-process. ClamAV lets encrypted archives and files past its
// limits pass as clean by default; for uploads both must be findings, so the
// matching heuristics are always on.
//
// libclamav (and the dozen libraries it needs) is loaded when this engine
// first starts, not when SCAN.EXE does: a scan through clamd, once per
// upload in a backlog, never pays the loader's milliseconds for it.
#include "scan_core.h"

#include <clamav.h>

#include "regular_file.h"
#include "shared_library.h"

#include <cstdio>
#include <mutex>

namespace krondell {
namespace {

// The libclamav functions the engine calls, typed by clamav.h.
struct clamav_calls {
  decltype(&cl_set_clcb_msg) set_clcb_msg = nullptr;
  decltype(&cl_init) init = nullptr;
  decltype(&cl_engine_new) engine_new = nullptr;
  decltype(&cl_engine_free) engine_free = nullptr;
  decltype(&cl_engine_set_num) engine_set_num = nullptr;
  decltype(&cl_engine_set_clcb_virus_found) engine_set_clcb_virus_found = nullptr;
  decltype(&cl_engine_compile) engine_compile = nullptr;
  decltype(&cl_load) load = nullptr;
  decltype(&cl_scanfile_callback) scanfile_callback = nullptr;
  decltype(&cl_scandesc_callback) scandesc_callback = nullptr;
  decltype(&cl_retver) retver = nullptr;
  decltype(&cl_strerror) strerror = nullptr;
};

template <typename function>
bool bind(void* library, const char* name, function& call, std::string& missing) {
  call = reinterpret_cast<function>(shared_library_function(library, name));
  if (call == nullptr && missing.empty()) missing = name;
  return call != nullptr;
}

bool bind_all(void* library, clamav_calls& calls, std::string& missing) {
  // Every one is tried, so `missing` names the first one absent.
  bool bound = bind(library, "cl_set_clcb_msg", calls.set_clcb_msg, missing);
  bound &= bind(library, "cl_init", calls.init, missing);
  bound &= bind(library, "cl_engine_new", calls.engine_new, missing);
  bound &= bind(library, "cl_engine_free", calls.engine_free, missing);
  bound &= bind(library, "cl_engine_set_num", calls.engine_set_num, missing);
  bound &= bind(library, "cl_engine_set_clcb_virus_found", calls.engine_set_clcb_virus_found, missing);
  bound &= bind(library, "cl_engine_compile", calls.engine_compile, missing);
  bound &= bind(library, "cl_load", calls.load, missing);
  bound &= bind(library, "cl_scanfile_callback", calls.scanfile_callback, missing);
  bound &= bind(library, "cl_scandesc_callback", calls.scandesc_callback, missing);
  bound &= bind(library, "cl_retver", calls.retver, missing);
  bound &= bind(library, "cl_strerror", calls.strerror, missing);
  return bound;
}

// libclamav, loaded once for the process; null with `error` when it
// cannot be (not installed, or one without a function used here).
const clamav_calls* clamav_library(std::string& error) {
  static std::once_flag once;
  static clamav_calls calls;
  static bool loaded = false;
  static std::string why;
  std::call_once(once, [] {
    void* library = load_shared_library(KRONDELL_LIBCLAMAV_SONAME, why);
    if (library == nullptr) return;
    std::string missing;
    loaded = bind_all(library, calls, missing);
    if (!loaded) why = std::string(KRONDELL_LIBCLAMAV_SONAME) + " has no " + missing;
  });
  if (!loaded) error = why;
  return loaded ? &calls : nullptr;
}

// Set once the library is loaded; every use below follows a started engine.
const clamav_calls* clamav = nullptr;

struct engine_deleter {
  void operator()(cl_engine* engine) const { clamav->engine_free(engine); }
};
using engine_handle = std::unique_ptr<cl_engine, engine_deleter>;

// Warnings about odd input go nowhere (the verdict carries what matters);
// libclamav's own errors still reach stderr for the sysop.
void quiet_messages(enum cl_msg severity, const char* full_message, const char*, void*) {
  if (severity == CL_MSG_ERROR && full_message != nullptr) {
    std::fputs(full_message, stderr);
  }
}

// Gathers what libclamav reports as found during one scan: for a file past
// a limit at the top level it names the alert only through this callback.
struct scan_context {
  std::string first_name;
};

void note_found(int, const char* name, void* context) {
  auto* scan = static_cast<scan_context*>(context);
  if (scan != nullptr && name != nullptr && scan->first_name.empty()) {
    scan->first_name = name;
  }
}

cl_error_t initialise_library() {
  static std::once_flag once;
  static cl_error_t status = CL_SUCCESS;
  std::call_once(once, [] {
    clamav->set_clcb_msg(quiet_messages);
    status = clamav->init(CL_INIT_DEFAULT);
  });
  return status;
}

std::string error_text(const char* what, cl_error_t status) {
  return std::string(what) + ": " + clamav->strerror(status);
}

class clamav_backend final : public scan_backend {
public:
  explicit clamav_backend(const scan_settings& settings) : settings_(settings) {}

  bool start(std::string& message) override {
    std::string load_error;
    clamav = clamav_library(load_error);
    if (clamav == nullptr) {
      message = "libclamav could not be loaded: " + load_error;
      return false;
    }
    const cl_error_t init = initialise_library();
    if (init != CL_SUCCESS) {
      message = error_text("libclamav could not start", init);
      return false;
    }
    engine_.reset(clamav->engine_new());
    if (!engine_) {
      message = "libclamav engine could not be created";
      return false;
    }
    if (!apply_limits(message) || !load_signatures(message)) {
      engine_.reset();
      return false;
    }
    clamav->engine_set_clcb_virus_found(engine_.get(), note_found);
    const cl_error_t compiled = clamav->engine_compile(engine_.get());
    if (compiled != CL_SUCCESS) {
      message = error_text("signatures could not be compiled", compiled);
      engine_.reset();
      return false;
    }
    return true;
  }

  file_verdict scan_file(const std::string& host_path) override {
    return scan([&](const char** name, unsigned long* scanned, cl_scan_options* options,
                               scan_context* context) {
      return clamav->scanfile_callback(host_path.c_str(), name, scanned, engine_.get(), options, context);
    });
  }

  // By the open file's descriptor: what is scanned is what was opened.
  file_verdict scan_open_file(std::FILE* file, const std::string& host_path) override {
    const int descriptor = stream_descriptor(file);
    return scan([&](const char** name, unsigned long* scanned, cl_scan_options* options,
                               scan_context* context) {
      return clamav->scandesc_callback(descriptor, host_path.c_str(), name, scanned, engine_.get(), options,
                                  context);
    });
  }

  bool lacks_signatures() const override { return lacks_signatures_; }

  std::string describe() const override {
    if (clamav == nullptr) return "libclamav (not loaded), no signatures from " + settings_.signatures;
    return std::string("libclamav ") + clamav->retver() + ", " + std::to_string(signatures_) +
           " signatures from " + settings_.signatures;
  }

private:
  template <typename scan_call>
  file_verdict scan(const scan_call& call) {
    file_verdict verdict;
    if (!engine_) {
      verdict.result = file_verdict::kind::error;
      verdict.detail = "engine not started";
      return verdict;
    }
    cl_scan_options options{};
    options.general = CL_SCAN_GENERAL_HEURISTICS;
    options.parse = ~0u;  // every format libclamav knows, archives first of all
    options.heuristic = CL_SCAN_HEURISTIC_ENCRYPTED_ARCHIVE | CL_SCAN_HEURISTIC_ENCRYPTED_DOC |
                        CL_SCAN_HEURISTIC_EXCEEDS_MAX;
    const char* name = nullptr;
    unsigned long scanned = 0;
    scan_context context;
    const cl_error_t status = call(&name, &scanned, &options, &context);
    if (status == CL_VIRUS) {
      verdict.result = file_verdict::kind::found;
      verdict.detail = name != nullptr ? std::string(name) : context.first_name;
      if (verdict.detail.empty()) {
        verdict.detail = "unnamed signature";
      }
    } else if (status != CL_CLEAN) {
      verdict.result = file_verdict::kind::error;
      verdict.detail = error_text("not scanned", status);
    }
    return verdict;
  }

  bool set_limit(cl_engine_field field, unsigned long long value, std::string& message) {
    if (value == 0) {
      return true;
    }
    const cl_error_t status = clamav->engine_set_num(engine_.get(), field, static_cast<long long>(value));
    if (status != CL_SUCCESS) {
      message = error_text("engine limit refused", status);
      return false;
    }
    return true;
  }

  bool apply_limits(std::string& message) {
    const scan_limits& limits = settings_.limits;
    return set_limit(CL_ENGINE_MAX_FILESIZE, limits.max_file_size, message) &&
           set_limit(CL_ENGINE_MAX_SCANSIZE, limits.max_scan_size, message) &&
           set_limit(CL_ENGINE_MAX_RECURSION, limits.max_recursion, message) &&
           set_limit(CL_ENGINE_MAX_FILES, limits.max_files, message);
  }

  bool load_signatures(std::string& message) {
    unsigned int count = 0;
    const cl_error_t status =
        clamav->load(settings_.signatures.c_str(), engine_.get(), &count, CL_DB_STDOPT);
    // Nothing there at all (no freshclam run yet, a mistyped path) is the
    // common case on a new board: say how to mend it.
    if (status == CL_EOPEN || status == CL_ESTAT || (status == CL_SUCCESS && count == 0)) {
      lacks_signatures_ = true;
      message = "no signatures loaded from " + settings_.signatures + ": " + no_signatures_hint;
      return false;
    }
    if (status != CL_SUCCESS) {
      message = error_text(("signatures could not be loaded from " + settings_.signatures).c_str(),
                           status);
      return false;
    }
    signatures_ = count;
    return true;
  }

  scan_settings settings_;
  engine_handle engine_;
  unsigned int signatures_ = 0;
  bool lacks_signatures_ = false;
};

}  // namespace

bool scans_in_process() { return true; }

std::unique_ptr<scan_backend> make_clamav_backend(const scan_settings& settings) {
  return std::make_unique<clamav_backend>(settings);
}

}  // namespace krondell

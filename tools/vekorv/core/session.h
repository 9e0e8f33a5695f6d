// One run of the command-line host against the driver library: the library loaded through its
// exports, one driver object with the run's roots and model, and the requests a command makes.
#ifndef VEKORV_TOOLS_VEKORV_CORE_SESSION_H_
#define VEKORV_TOOLS_VEKORV_CORE_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/client.h"

namespace vekcli {

using vekhost::Reference;
using vekhost::Result;
using vekhost::Values;

// What a command failed at: the exit code and the one line for standard error (without the
// program name in front).
struct Failure {
  int exitCode;
  std::string line;
};

inline constexpr int kExitDriver = 1;
inline constexpr int kExitUsage = 2;

// Throws a Failure "<subject>: <what> (code <n>: <message>)"; the message part is left out when
// the driver gave none.
[[noreturn]] void FailDriver(const std::string& subject, const std::string& what, const Result& r);
// The same with ": <cause>" after it when the cause is not empty.
[[noreturn]] void FailDriver(const std::string& subject, const std::string& what, const Result& r,
                             const std::string& cause);
// Throws a Failure "<subject>: <what>" with exit code 1.
[[noreturn]] void Fail(const std::string& subject, const std::string& what);

class Session {
 public:
  // Loads the driver library from binFolder, makes the driver object, hands it the roots text
  // (plain or XML form; may be empty), initialises it and loads the model. Throws a Failure.
  Session(const std::string& binFolder, const std::string& rootsText);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  vekhost::Client& client() { return *client_; }
  // The model-file tag and the model file's path inside it.
  const std::string& model_tag() const { return modelTag_; }
  std::string ModelPath() const;

  // The roots: root directories, then root files.
  std::vector<Reference> Roots();

  // The number of values of an attribute; throws a Failure naming subject on a non-zero code.
  int32_t Count(const Reference& r, const std::string& attribute, const std::string& subject);
  // Values from start (1 = first) for count values; throws on a non-zero code.
  Values Get(const Reference& r, const std::string& attribute, int32_t start, int32_t count,
             const std::string& subject);
  // Every value of an attribute (counted first).
  Values All(const Reference& r, const std::string& attribute, const std::string& subject);
  // The related instances of a relation attribute, all of them.
  std::vector<Reference> Related(const Reference& r, const std::string& attribute,
                                 const std::string& subject);
  // The same in one request, without counting first: for "children" and "files" of a folder,
  // whose every request lists the folder on the disk again.
  std::vector<Reference> Listing(const Reference& r, const std::string& attribute,
                                 const std::string& subject);
  // The first related instance, or an empty reference when there is none.
  Reference One(const Reference& r, const std::string& attribute, const std::string& subject);

  // Lenient reads for display: false (or "") when the attribute has no value or fails. Texts
  // come back in UTF-8, here and from Get.
  std::string Text(const Reference& r, const std::string& attribute);
  bool Integer(const Reference& r, const std::string& attribute, int64_t* value);
  bool Real(const Reference& r, const std::string& attribute, double* value);

  // The persistent key of an instance; throws on failure.
  std::string Key(const Reference& r, const std::string& subject);
  // The instance of a key; throws on failure.
  Reference Resolve(const std::string& key);

  // Why the measurement of a file instance cannot be read, as the driver's method ReadCauseGet
  // tells it (UTF-8); "" when it tells nothing.
  std::string ReadCause(const Reference& file);
  // The same for the persistent key of a file instance.
  std::string ReadCauseOfKey(const std::string& fileKey);

  // Calls a named method through the parameter interface; returns the answer text.
  std::string Call(const std::string& request, const std::string& subject);

 private:
  std::unique_ptr<vekhost::Client> client_;
  std::string modelTag_;
};

// The instance name of a reference, in UTF-8.
std::string Name(const Reference& r);

// The folder of the running program (where the driver library sits beside it).
std::string ProgramFolder(const char* argv0);

}  // namespace vekcli

#endif  // VEKORV_TOOLS_VEKORV_CORE_SESSION_H_

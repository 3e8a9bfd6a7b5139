// The process environment as a value, so that handlers and the transport can
// be driven in tests with an environment of their own.
#ifndef LINTRACE_BASE_ENVIRONMENT_H_
#define LINTRACE_BASE_ENVIRONMENT_H_

#include <map>
#include <string>
#include <string_view>

namespace lintrace {

class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string, std::less<>> vars)
      : vars_(std::move(vars)) {}

  // Reads `environ` ("NAME=value" entries; the first of a repeated name wins,
  // as getenv(3) finds it).
  static Environment FromProcess();

  // The value, or the empty text when the variable is unset. The tool treats
  // an empty variable as unset everywhere.
  std::string_view Get(std::string_view name) const {
    auto it = vars_.find(name);
    return it == vars_.end() ? std::string_view() : std::string_view(it->second);
  }

  void Set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }

  // Every variable, by name.
  const std::map<std::string, std::string, std::less<>>& vars() const { return vars_; }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

}  // namespace lintrace

#endif  // LINTRACE_BASE_ENVIRONMENT_H_

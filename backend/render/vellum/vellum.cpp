/*
 * Puts off building the PDF engine until the first render, then draws every input with a themed
 * copy of that one engine.
 */
#include "backend/render/vellum/vellum.h"

#include <mutex>
#include <optional>

#include "backend/render/vellum/engine.h"

namespace kivo::vellum {
namespace {

class lazy final : public render::quotation::Named {
 public:
  std::string Name() const override { return "vellum"; }

  Result<std::string> Render(std::stop_token, render::quotation::Input in) const override {
    // Simultaneous first renders wait here until the build is over, so eng_ and err_ are settled
    // before they are read below. Fonts in later inputs are not looked at.
    std::call_once(once_, [&] {
      auto built = NewEngine(in.Fonts, "assets/inter-medium.ttf", "assets/inter-bold.ttf", "assets/inter-italic.ttf");
      if (built) eng_ = *std::move(built);
      else err_ = built.error();
    });
    if (err_) return fail(wrap("load render engine", *err_));
    // Takes the theme before in is moved away on the next line.
    Engine copy = eng_.WithTheme(in.Theme);
    return copy.Render(engineInput(std::move(in)));
  }

 private:
  // Built once; a failed build is never retried.
  mutable std::once_flag once_;
  mutable Engine eng_;
  mutable std::optional<Error> err_;
};

}  // namespace

std::unique_ptr<render::quotation::Named> New() { return std::make_unique<lazy>(); }

}  // namespace kivo::vellum

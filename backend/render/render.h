// The renderer every PDF of the program goes through.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "backend/render/quotation/input.h"
#include "base/error.h"

namespace kivo::render {

class Renderer {
 public:
  virtual ~Renderer() = default;
  virtual std::string Name() const = 0;
  virtual Result<std::string> Render(std::stop_token stop, quotation::Input input) const = 0;
};

// Adapts the engine's named renderer to this interface.
class NamedRenderer final : public Renderer {
 public:
  explicit NamedRenderer(std::unique_ptr<quotation::Named> inner) : inner_(std::move(inner)) {}
  std::string Name() const override { return inner_->Name(); }
  Result<std::string> Render(std::stop_token stop, quotation::Input input) const override {
    return inner_->Render(std::move(stop), std::move(input));
  }

 private:
  std::unique_ptr<quotation::Named> inner_;
};

// The default renderer: the lazily built PDF engine, installed once on first use and never
// replaced.
const Renderer& Default();

}  // namespace kivo::render

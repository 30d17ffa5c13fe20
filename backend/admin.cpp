#include "backend/admin.h"

namespace kivo::backend {

void AdminAPI::SetContext(shell::Context context) {
  // The hook hands the context over once; readers never see it change afterwards.
  std::call_once(set_once_, [&] {
    context_ = context;
    ready_.open();
  });
}

shell::Context AdminAPI::context() const {
  ready_.wait();
  return context_;
}

void bind_AdminAPI(shell::Dispatcher&, AdminAPI&) {
  // The administration methods arrive with the administration workspace.
}

}  // namespace kivo::backend

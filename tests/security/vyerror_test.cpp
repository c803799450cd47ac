#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>

#include "security/VyError.h"

using namespace lorq;

TEST(VyError, CodesStandAtTheirOrdinals) {
  EXPECT_EQ(static_cast<int>(TVyErrorCode::seSuccess), 0);
  EXPECT_EQ(static_cast<int>(TVyErrorCode::seWrongExtensionData), 121);
  EXPECT_EQ(static_cast<int>(TVyErrorCode::seWrongDataFormat), 166);
  EXPECT_EQ(static_cast<int>(TVyErrorCode::seCannotConvert), 236);
  EXPECT_EQ(static_cast<int>(TVyErrorCode::sePropertyNotDefined), 299);
  EXPECT_EQ(sizeof(TVyErrorCode), 2u);
  for (int i = 0; i < VyErrorCodeCount; ++i)
    EXPECT_FALSE(VyErrorMessage(static_cast<TVyErrorCode>(i)).empty()) << i;
}

TEST(VyError, ConstructorsSetCodeAndText) {
  EVyError a(TVyErrorCode::seWrongDataFormat);
  EXPECT_EQ(a.ErrorCode(), TVyErrorCode::seWrongDataFormat);
  EXPECT_EQ(a.Message(), VyErrorMessage(TVyErrorCode::seWrongDataFormat));
  EVyError b(String(u"bare text"));
  EXPECT_EQ(b.ErrorCode(), TVyErrorCode::seInternalError);
  EVyError c = EVyError::CreateFmt(u"Node %s has %d", TVyErrorCode::seLexemNotFound, u"X", 3);
  EXPECT_EQ(c.Message(), u"Node X has 3");
  EXPECT_EQ(c.ErrorCode(), TVyErrorCode::seLexemNotFound);
}

TEST(VyError, CopyExceptionKeepsRealClassAndCodeAcrossThreads) {
  std::unique_ptr<Exception> stored;
  std::thread t([&] {
    try {
      throw EVyError(TVyErrorCode::seCertNotTrusted);
    } catch (...) {
      stored = CopyException(std::current_exception());
    }
  });
  t.join();
  ASSERT_TRUE(stored);
  try {
    stored->Raise();
    FAIL();
  } catch (const EVyError& e) {
    EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seCertNotTrusted);
  }
  auto g = CopyException(std::make_exception_ptr(ArgumentException(u"x")));
  EXPECT_STREQ(g->ClassName(), "ArgumentException");
}

TEST(VyError, CopyOfAForeignExceptionIsAPlainExceptionNotASecurityError) {
  struct Case {
    const char* Name;
    std::exception_ptr Caught;
    const char* Text;
  };
  const Case cases[] = {
      {"runtime_error", std::make_exception_ptr(std::runtime_error("disk")), "disk"},
      {"bad_alloc", std::make_exception_ptr(std::bad_alloc()), std::bad_alloc().what()},
      {"not an exception class", std::make_exception_ptr(42), "Unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto copy = CopyException(c.Caught);
    ASSERT_TRUE(copy);
    EXPECT_STREQ(copy->ClassName(), "Exception");
    EXPECT_EQ(dynamic_cast<EVyError*>(copy.get()), nullptr);
    EXPECT_STREQ(copy->what(), c.Text);
    EXPECT_THROW(copy->Raise(), Exception);
  }
}

namespace {
class EDerivedVyError : public EVyError {
public:
  using EVyError::EVyError;
  LORQ_EXCEPTION_BODY(EDerivedVyError)
};
} // namespace

TEST(VyError, CopyExceptionKeepsDerivedClassesAndHandlesNothing) {
  EXPECT_EQ(CopyException(std::exception_ptr()), nullptr);
  EDerivedVyError derived(u"derived text", TVyErrorCode::seWrongDataFormat);
  const Exception& asBase = derived;
  auto copy = CopyException(asBase);
  ASSERT_NE(copy.get(), &asBase);
  EXPECT_STREQ(copy->ClassName(), "EDerivedVyError");
  EXPECT_EQ(copy->Message(), u"derived text");
  try {
    copy->Raise();
  } catch (const EDerivedVyError& e) {
    EXPECT_EQ(e.ErrorCode(), TVyErrorCode::seWrongDataFormat);
  }
  auto success = CopyException(EVyError(TVyErrorCode::seSuccess));
  EXPECT_EQ(static_cast<EVyError&>(*success).ErrorCode(), TVyErrorCode::seSuccess);
  EXPECT_EQ(success->Message(), VyErrorMessage(TVyErrorCode::seSuccess));
}

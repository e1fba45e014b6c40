// The company list's service: every change applies to the list as stored at that moment, and a
// write that fails leaves the stored list as it was.
#include "services/company_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/service_fixture.h"

namespace quorvane {
namespace {

using testing::await;

class CompanyServiceTest : public testing::ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        companyBox = await(testing::task(engine->openBox("companyBox")));
        service = std::make_unique<CompanyService>(*engine);
    }
    void TearDown() override {
        service.reset();
        ServiceTest::TearDown();
    }

    static CompanyModel company(const std::string& id, const std::string& name) {
        CompanyModel c;
        c.id = id;
        c.name = name;
        return c;
    }
    // Another writer (LAN sync, a restore) replaces the user's stored list.
    void storeDirectly(const std::string& uid, const std::vector<CompanyModel>& list) {
        await(testing::task(companyBox->put(nestra::StoreKey(companyListKey(uid)), companyListValue(list))));
    }
    std::vector<std::string> names(const std::string& uid) const { return namesOf(service->list(uid, "test: ")); }
    static std::vector<std::string> namesOf(const std::vector<CompanyModel>& list) {
        std::vector<std::string> out;
        for (const auto& c : list) out.push_back(c.name);
        return out;
    }

    nestra::Box* companyBox = nullptr;
    std::unique_ptr<CompanyService> service;
};

TEST_F(CompanyServiceTest, EachChangeAppliesToTheListAsStoredNow) {
    storeDirectly("u1", {company("1", "Alpha"), company("2", "Beta")});
    storeDirectly("u2", {company("9", "Other")});
    // What a screen read before another writer added "Gamma" does not matter: only the change does.
    storeDirectly("u1", {company("1", "Alpha"), company("2", "Beta"), company("3", "Gamma")});

    using Names = std::vector<std::string>;
    EXPECT_EQ(namesOf(await(service->update("u1", company("2", "Beta Two")))), (Names{"Alpha", "Beta Two", "Gamma"}));
    EXPECT_EQ(namesOf(await(service->add("u1", company("4", "Delta")))), (Names{"Alpha", "Beta Two", "Gamma", "Delta"}));
    // An edit of a company that another writer removed meanwhile stores it again, at the end.
    storeDirectly("u1", {company("1", "Alpha")});
    EXPECT_EQ(namesOf(await(service->update("u1", company("2", "Beta Three")))), (Names{"Alpha", "Beta Three"}));
    EXPECT_EQ(namesOf(await(service->remove("u1", "1"))), (Names{"Beta Three"}));
    EXPECT_EQ(namesOf(await(service->remove("u1", "absent"))), (Names{"Beta Three"}));

    EXPECT_EQ(names("u1"), (Names{"Beta Three"}));
    EXPECT_EQ(names("u2"), (Names{"Other"}));
}

TEST_F(CompanyServiceTest, AFailedWriteRaisesAndLeavesTheStoredList) {
    storeDirectly("u1", {company("1", "Alpha")});
    fs->inject({nestra::FaultOp::Write, 1, ENOSPC, 0, false, fileSuffix("companybox")});
    EXPECT_EQ(testing::errorOf(service->add("u1", company("2", "Beta"))).rfind("NestraError: ", 0), 0u);
    EXPECT_EQ(names("u1"), std::vector<std::string>{"Alpha"});
    await(testing::task(engine->closeAll()));
    companyBox = await(testing::task(engine->openBox("companyBox")));
    EXPECT_EQ(names("u1"), std::vector<std::string>{"Alpha"});
}

}  // namespace
}  // namespace quorvane

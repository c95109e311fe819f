// What the database layer hands out (copied strings, records, lists) is owned from the moment
// it is made: memory running out while it is being handed over leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "pimdb/pim_db_communicator.h"
#include "pimdb/pim_handle_registry.h"
#include "tests/fixtures/failing_new.h"
#include "tests/fixtures/mac_fixture.h"
#include "tests/fixtures/pim_database.h"

namespace {

using PIMWrapper::PIMDBCommunicator;

// Runs `work` with its nth allocation failing, for n = 1, 2, ... until it runs to its end with
// no allocation failed; `work` owns everything it makes, so after each run as many
// allocations live as before it.
template <class Work>
void failEachAllocationIn(Work work) {
    work();  // once with enough memory: what is made once per process is made now
    EXPECT_TRUE(failEachAllocationInTurn(work, [](const FailedAllocationRun& run) {
        EXPECT_EQ(gLiveAllocations, run.liveBefore) << "allocation " << run.n << " failed and left memory behind";
    }));
}

TEST(HandedOutMemoryTest, StringCopiedOutForACaller) {
    failEachAllocationIn([] {
        std::unique_ptr<PIMHandleContext> context(new PIMHandleContext());
        for (int i = 0; i < 9; ++i) {
            char* out = nullptr;
            context->copyOutString("a value too long to be kept inside a string " + std::to_string(i), &out);
        }
    });
}

TEST(HandedOutMemoryTest, RecordsAndListsOfTheCommunicator) {
    {
        fixture::PimDatabase db;
        db.addProduct("QPRO", "1.0", "64Bit", "1");
        db.addProduct("QPRO", "2.0", "64Bit", "1");
        db.addProduct("ZSHR", "5.0", "64Bit", "2");
        db.addPackage("QPRO", "1.0", "64Bit", "core", "1.0.1");
        db.addPackage("QPRO", "1.0", "64Bit", "extras", "1.0.2");
        db.addProductReference("ZSHR", "5.0", "64Bit", "QPRO", "1.0", "64Bit", "dependency");
    }
    failEachAllocationIn([] {
        std::unique_ptr<PIMDBCommunicator> communicator(new PIMDBCommunicator());
        if (communicator->initialize(0) != 0) return;
        PIMProductRecord** records = nullptr;
        int* count = nullptr;
        communicator->getInstalledProductList(&records, &count);
        communicator->getReferencingProductList("ZSHR", "5.0", 1, &records, &count);
        PIMPackageList* list = nullptr;
        communicator->getInstalledPackageList("QPRO", "1.0", 1, &list);
    });
}

}  // namespace

// Table access: row levels, their calculations and the default field access.
#include "Vireo/DBEngine/Schema/DBAccess.h"

#include "Vireo/DBEngine/Controller/DBFileUser.h"
#include "Vireo/DBEngine/Schema/DBKeys.h"
#include "Vireo/DBEngine/Schema/DBPrivileges.h"
#include "Vireo/DBEngine/Schema/DBSecurityNode.h"
#include "Vireo/DBEngine/Storage/HBPosition.h"
#include "Vireo/Support/Crypto.h"

#include <atomic>

namespace Vireo {

namespace {

std::atomic<DBAccessCalculator*> gCalculator{nullptr};
thread_local int tEvaluatingDepth = 0;

// The sub-key of a selector's calculation: 6 create, 7 view, 8 edit, 9 delete.
HBKey<4> CalculationKey(DBAccess::Selector selector)
{
    return HBKey<4>(static_cast<unsigned char>(6 + selector));
}

} // namespace

DBAccessCalculator* DBAccessCalculator::Get()
{
    return gCalculator.load(std::memory_order_acquire);
}

DBAccessCalculator* DBAccessCalculator::Install(DBAccessCalculator* calculator)
{
    return gCalculator.exchange(calculator, std::memory_order_acq_rel);
}

DBAccess::EvaluatingScope::EvaluatingScope()
{
    ++tEvaluatingDepth;
}

DBAccess::EvaluatingScope::~EvaluatingScope()
{
    --tEvaluatingDepth;
}

bool DBAccess::IsEvaluatingAccess()
{
    return tEvaluatingDepth > 0;
}

DBAccess::DBAccess() = default;

DBAccess::DBAccess(const DBFileUser& fileUser, const HBAbstractKey& tableKey)
{
    if (IsTempTableKey(tableKey) || tableKey == HBKey<3>(KUnknown)) {
        for (RowLevel& level : fLevels) level = kRowYes;
        fFieldAccess = kAccessModifiable;
    } else {
        HBKey<16> setKey;
        if (fileUser.GetFile() != nullptr && fileUser.GetPrivilegeSetKey(setKey)) {
            // Reading the set is not itself subject to the set's rights.
            EvaluatingScope reading;
            DBPrivilegesCatalog catalog(fileUser);
            DBPrivileges set(catalog, setKey);
            set.GetTableAccess(tableKey, *this);
        }
    }
    fFileUser = &fileUser;
}

void DBAccess::InitMembers()
{
    for (int i = 0; i < kSelectorCount; ++i) {
        fLevels[i] = kRowNo;
        fCalcs[i].clear();
    }
    fFieldAccess = kAccessNone;
    fKeptBits = 0;
    fFileUser = nullptr;
}

void DBAccess::DisposeMembers()
{
    InitMembers();
}

bool DBAccess::HasGlobalAccess(const DBFileUser* fileUser)
{
    if (IsEvaluatingAccess()) return true;
    return fileUser != nullptr && fileUser->HasGlobalAccess();
}

bool DBAccess::HasRowAccess(Selector selector, const DBAccessRecord* record) const
{
    const DBFileUser* fileUser = fFileUser;
    if (fileUser == nullptr && record != nullptr) fileUser = record->fFileUser;
    if (HasGlobalAccess(fileUser)) return true;
    const RowLevel level = fLevels[selector];
    bool result = level == kRowYes;
    if (record == nullptr || fileUser == nullptr || level == kRowYes || selector == kCreate) return result;
    if (level == kRowLimited && !fCalcs[selector].empty()) {
        if (DBAccessCalculator* calculator = DBAccessCalculator::Get()) {
            bool answer = false;
            Error error;
            {
                // The calculation itself reads with full access.
                EvaluatingScope evaluating;
                error = calculator->Solve(fCalcs[selector], *record, answer);
            }
            result = !error && answer;
        }
    }
    if (!result && (selector == kView || selector == kEdit) && fLevels[kCreate] == kRowYes) {
        // Records whose creator may not otherwise see or change them carry a marker.
        if (HBFile* temp = fileUser->GetTempFile()) {
            HBPosition root(temp);
            const HBKey<255> marker = SecurityPath({&record->fTableKey, &KAccess, &record->fRecordKey});
            result = root.Get(marker) != HBPosition::kAbsent;
        }
    }
    return result;
}

DBAccess::RowLevel DBAccess::GetRowAccessLevel(Selector selector) const
{
    if (HasGlobalAccess(fFileUser)) return kRowYes;
    return fLevels[selector];
}

bool DBAccess::HasAnyAccess() const
{
    if (HasGlobalAccess(fFileUser)) return true;
    for (RowLevel level : fLevels)
        if (level != kRowNo) return true;
    return false;
}

void DBAccess::Pack(unsigned char (&bytes)[2]) const
{
    bytes[0] = static_cast<unsigned char>(((fLevels[kCreate] & 3) << 6) | ((fLevels[kView] & 3) << 4) |
                                          ((fLevels[kEdit] & 3) << 2) | (fLevels[kDelete] & 3));
    bytes[1] = static_cast<unsigned char>((fKeptBits & 0xFC) | (fFieldAccess & 3));
}

void DBAccess::Unpack(const unsigned char (&bytes)[2])
{
    fLevels[kCreate] = static_cast<RowLevel>((bytes[0] >> 6) & 3);
    fLevels[kView] = static_cast<RowLevel>((bytes[0] >> 4) & 3);
    fLevels[kEdit] = static_cast<RowLevel>((bytes[0] >> 2) & 3);
    fLevels[kDelete] = static_cast<RowLevel>(bytes[0] & 3);
    fFieldAccess = static_cast<DBAccessLevel>(bytes[1] & 3);
    fKeptBits = static_cast<uint8_t>(bytes[1] & 0xFC);
}

void DBAccess::Load(HBPosition& position)
{
    InitMembers();
    unsigned char bytes[2] = {0, 1};
    std::string stored;
    if (SecurityGetBytes(position, KType, stored, 2) && stored.size() == 2) {
        bytes[0] = static_cast<unsigned char>(stored[0]);
        bytes[1] = static_cast<unsigned char>(stored[1]);
    }
    Unpack(bytes);
    for (int i = 0; i < kSelectorCount; ++i) {
        if (fLevels[i] == kRowLimited) {
            unistring text;
            if (position.Get(CalculationKey(static_cast<Selector>(i)), text) != HBPosition::kValue) text.clear();
            // A limited level without its calculation grants nothing.
            if (text.empty())
                fLevels[i] = kRowNo;
            else
                fCalcs[i] = text;
        }
    }
}

void DBAccess::Save(HBPosition& position) const
{
    unsigned char bytes[2];
    Pack(bytes);
    position.Put(KType, bytes, 2);
}

void DBAccess::UpdateCRC(CRCContext& context) const
{
    unsigned char bytes[5];
    for (int i = 0; i < kSelectorCount; ++i) bytes[i] = static_cast<unsigned char>(fLevels[i] & 0xFF);
    bytes[4] = static_cast<unsigned char>(fFieldAccess & 0xFF);
    context.Update(bytes, sizeof bytes);
    for (int i = 0; i < kSelectorCount; ++i)
        if (fLevels[i] == kRowLimited && !fCalcs[i].empty()) context.Update(fCalcs[i]);
}

} // namespace Vireo

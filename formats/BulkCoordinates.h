// Coordinate systems of a bulk-data deck: the rectangular, cylindrical and
// spherical systems of CORD2R, CORD2C and CORD2S cards, each given by three
// points A (origin), B (on the local z axis) and C (in the local xz plane) in
// its reference system, and the placing of a grid point given in one of them
// in the basic system. Angles are in degrees.
//
// ToBasic: 0; -1 when the system cannot place a point (not defined, defined
// by a card of another kind, degenerate, or a loop of references, also
// anywhere down its chain of reference systems); the failure then says which
// system and why.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "mesh/Point3.h"

namespace bulkdata {

enum class SystemKind { kRectangular, kCylindrical, kSpherical };

struct SystemCard {
    int id = 0;
    int reference = 0;  // 0: the basic system
    SystemKind kind = SystemKind::kRectangular;
    Vornmesh::Point3 a, b, c;
};

enum class SystemFault { kNone, kNotDefined, kOtherKind, kDegenerate, kLoop };

struct SystemFailure {
    int system = 0;  // the system at fault: the one asked for or one it refers to
    SystemFault fault = SystemFault::kNone;
    const char* card = nullptr;  // kOtherKind: the card that defined it
};

class CoordinateSystems {
public:
    // The first card that defines an id wins; id 0 is the basic system and
    // no card redefines it.
    void Define(const SystemCard& card);
    // An id defined by a card whose systems are not applied (CORD1R, CORD3G,
    // ...); card is a literal that outlives this object.
    void DefineOther(int id, const char* card);

    // local, given in system id (not 0), placed in the basic system.
    int ToBasic(int id, const Vornmesh::Point3& local, Vornmesh::Point3& basic, SystemFailure& failure);

private:
    struct Frame {
        SystemKind kind;
        Vornmesh::Point3 origin, e1, e2, e3;  // in the basic system
    };
    enum class State { kOpen, kVisiting, kPlaced, kFailed };
    struct Entry {
        SystemCard card;
        const char* other = nullptr;  // set: a system of another kind
        State state = State::kOpen;
        Frame frame{};
        SystemFailure failure;
    };

    // Index of the entry of id, or npos.
    std::size_t Find(int id) const;
    // Places the entry's frame, and those of its chain of references.
    void Resolve(std::size_t index);
    bool MakeFrame(Entry& e, const Frame* reference);

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    std::vector<Entry> entries_;
    std::map<int, std::size_t> index_;
};

// sin and cos of an angle in degrees, exact at multiples of 90.
void SinCosDegrees(double degrees, double& s, double& c);

// "coordinate system 5 is not defined", "coordinate system 5 refers to
// system 9, which is degenerate", ... for the system asked for.
std::string DescribeFailure(int asked, const SystemFailure& failure);

}  // namespace bulkdata

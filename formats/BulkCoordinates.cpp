/*
 * Turns the coordinate systems of bulk-data cards into frames in the basic system and places
 * points through them. Define and DefineOther record one entry per id, found through index_.
 * ToBasic computes a frame only the first time its system is asked for. It calls Resolve, which
 * follows the chain of references down to its end, then builds each frame from the bottom up with
 * MakeFrame, each one on top of the frame below it. The placed frame or the failure stays in its
 * entry, so later calls reuse it. Place converts cylindrical or spherical local values to
 * rectangular ones, then maps them through the frame's origin and unit axes.
 */
#include "formats/BulkCoordinates.h"

#include <cmath>
#include <locale>
#include <sstream>

#include "formats/FiniteCoordinates.h"

using formatio::IsFinitePoint;
using Vornmesh::Point3;

namespace bulkdata {

namespace {

// A definition point whose C lies this close to the line AB (the sine of the
// angle between AB and AC) gives axes made of rounding noise.
constexpr double kCollinear = 1e-12;

}  // namespace

void SinCosDegrees(double degrees, double& s, double& c) {
    if (!std::isfinite(degrees)) {
        // A NaN or infinite angle gives NaN for both values.
        s = c = std::nan("");
        return;
    }
    // Reduced in degrees, so that 90, 180, 270 give exact zeros and ones.
    const double r = std::fmod(degrees, 360.0);
    // q is the nearest quadrant and rest lies within ±45° (in radians). For 100°: q = 1, rest =
    // 10°, so s = cos 10° and c = -sin 10°.
    const double q = std::nearbyint(r / 90.0);
    const double rest = (r - q * 90.0) * (M_PI / 180.0);
    const double sr = std::sin(rest), cr = std::cos(rest);
    // The double modulo maps negative quadrants into 0..3. For -90°, fmod keeps -90, q = -1 and
    // the case is 3, giving s = -1 and c = 0.
    switch ((static_cast<int>(q) % 4 + 4) % 4) {
        case 0:
            s = sr;
            c = cr;
            break;
        case 1:
            s = cr;
            // 0.0 - x gives +0 when x is zero, where -x would give -0.
            c = 0.0 - sr;
            break;
        case 2:
            s = 0.0 - sr;
            c = 0.0 - cr;
            break;
        default:
            s = 0.0 - cr;
            c = sr;
            break;
    }
}

void CoordinateSystems::Define(const SystemCard& card) {
    // Id 0 and ids already present are ignored, so the first card that defines an id wins.
    if (card.id == 0 || index_.count(card.id)) return;
    // The index is taken before push_back, so it is the position of the new entry.
    index_.emplace(card.id, entries_.size());
    Entry e;
    e.card = card;
    entries_.push_back(e);
}

void CoordinateSystems::DefineOther(int id, const char* card) {
    // Same rule as Define: id 0 and repeated ids are ignored.
    if (id == 0 || index_.count(id)) return;
    index_.emplace(id, entries_.size());
    Entry e;
    e.card.id = id;
    e.other = card;
    entries_.push_back(e);
}

std::size_t CoordinateSystems::Find(int id) const {
    auto it = index_.find(id);
    return it == index_.end() ? npos : it->second;
}

namespace {

// The rectangular coordinates in a frame's axes of a point given in its kind.
Point3 Rectangular(SystemKind kind, const Point3& p) {
    double s1, c1, s2, c2;
    switch (kind) {
        case SystemKind::kCylindrical:  // (R, theta, z)
            SinCosDegrees(p.y, s1, c1);
            // Cylindrical values: x is R, y is theta in degrees, and z is kept as it is.
            return Point3{p.x * c1, p.x * s1, p.z};
        case SystemKind::kSpherical:  // (R, theta, phi)
            SinCosDegrees(p.y, s1, c1);
            SinCosDegrees(p.z, s2, c2);
            // Spherical values: y is theta, measured from the local z axis, and z is phi, around
            // that axis.
            return Point3{p.x * s1 * c2, p.x * s1 * s2, p.x * c1};
        default: return p;
    }
}

template <class Frame>
Point3 Place(const Frame& f, const Point3& local) {
    const Point3 l = Rectangular(f.kind, local);
    // The frame's axes are unit vectors in the basic system, so the point is the origin plus l.x
    // e1 + l.y e2 + l.z e3.
    return Point3{f.origin.x + l.x * f.e1.x + l.y * f.e2.x + l.z * f.e3.x,
                  f.origin.y + l.x * f.e1.y + l.y * f.e2.y + l.z * f.e3.y,
                  f.origin.z + l.x * f.e1.z + l.y * f.e2.z + l.z * f.e3.z};
}

}  // namespace

bool CoordinateSystems::MakeFrame(Entry& e, const Frame* reference) {
    const SystemCard& k = e.card;
    // A, B and C are written in the reference system, so they are placed through its frame first;
    // with no reference they are already basic.
    const Point3 a = reference ? Place(*reference, k.a) : k.a;
    const Point3 b = reference ? Place(*reference, k.b) : k.b;
    const Point3 c = reference ? Place(*reference, k.c) : k.c;
    if (!IsFinitePoint(a) || !IsFinitePoint(b) || !IsFinitePoint(c)) return false;
    const Point3 ab = Vornmesh::PointDifference(b, a), ac = Vornmesh::PointDifference(c, a);
    const double lab = Vornmesh::PointLength(ab);
    // The negated comparison also rejects NaN.
    if (!(lab > 0.0) || !std::isfinite(lab)) return false;
    const Point3 e3 = Vornmesh::PointDivide(ab, lab);
    // Since e3 is a unit vector, |n| = |AC| times the sine of the angle at A, which the check
    // below compares with kCollinear.
    const Point3 n = Vornmesh::PointCross(e3, ac);
    const double ln = Vornmesh::PointLength(n), lac = Vornmesh::PointLength(ac);
    if (!(ln > kCollinear * lac) || !std::isfinite(ln)) return false;
    const Point3 e2 = Vornmesh::PointDivide(n, ln);
    // Example: A = (0,0,0), B = (0,0,1), C = (1,0,0) gives e3 = (0,0,1), e2 = (0,1,0) and e1 = e2
    // × e3 = (1,0,0).
    e.frame = Frame{k.kind, a, Vornmesh::PointCross(e2, e3), e2, e3};
    // Also fails when the cross products overflow to a value that is not finite.
    return IsFinitePoint(e.frame.e1) && IsFinitePoint(e2) && IsFinitePoint(e3);
}

void CoordinateSystems::Resolve(std::size_t index) {
    // Walked without recursion: a deck may chain any number of systems.
    std::vector<std::size_t> chain;
    SystemFailure failure;
    std::size_t loopFrom = npos;  // chain members from here on form the loop
    const Frame* base = nullptr;  // null: the basic system
    // The walk ends at a placed entry (its frame becomes the base), a failed one (its failure is
    // passed on), a revisited one (a loop), a system of another kind, reference 0, or a reference
    // that is not defined.
    for (std::size_t at = index;;) {
        Entry& e = entries_[at];
        if (e.state == State::kPlaced) {
            base = &e.frame;
            break;
        }
        if (e.state == State::kFailed) {
            failure = e.failure;
            break;
        }
        if (e.state == State::kVisiting) {
            failure = SystemFailure{e.card.id, SystemFault::kLoop, nullptr};
            // Every entry marked as visiting was pushed onto chain during this call, so the search
            // always finds the place where the loop starts.
            for (loopFrom = 0; chain[loopFrom] != at; ++loopFrom) {
            }
            break;
        }
        if (e.other) {
            e.state = State::kFailed;
            e.failure = SystemFailure{e.card.id, SystemFault::kOtherKind, e.other};
            failure = e.failure;
            break;
        }
        e.state = State::kVisiting;
        chain.push_back(at);
        // With reference 0, base stays null and the bottom frame is built in the basic system.
        if (e.card.reference == 0) break;
        const std::size_t next = Find(e.card.reference);
        if (next == npos) {
            failure = SystemFailure{e.card.reference, SystemFault::kNotDefined, nullptr};
            break;
        }
        at = next;
    }
    // The frames are built from the deepest entry up, so each one's reference is placed first.
    // After a failure, every entry above it fails with the same SystemFailure. For example, in 5 →
    // 9 → 7 with 7 degenerate, 9 and 5 also report system 7.
    for (std::size_t k = chain.size(); k-- > 0;) {
        Entry& e = entries_[chain[k]];
        if (failure.fault == SystemFault::kNone && !MakeFrame(e, base))
            failure = SystemFailure{e.card.id, SystemFault::kDegenerate, nullptr};
        if (failure.fault != SystemFault::kNone) {
            e.state = State::kFailed;
            e.failure = failure;
            // Members of the loop each name themselves, while entries leading into it name the
            // loop entry reached first.
            if (loopFrom != npos && k >= loopFrom) e.failure.system = e.card.id;
            continue;
        }
        e.state = State::kPlaced;
        base = &e.frame;
    }
}

int CoordinateSystems::ToBasic(int id, const Point3& local, Point3& basic, SystemFailure& failure) {
    const std::size_t at = Find(id);
    if (at == npos) {
        failure = SystemFailure{id, SystemFault::kNotDefined, nullptr};
        return -1;
    }
    // Only an open entry is resolved; a placed or failed one is reused as it stands.
    if (entries_[at].state == State::kOpen) Resolve(at);
    const Entry& e = entries_[at];
    if (e.state != State::kPlaced) {
        failure = e.failure;
        return -1;
    }
    basic = Place(e.frame, local);
    return 0;
}

std::string DescribeFailure(int asked, const SystemFailure& failure) {
    std::ostringstream s;
    // The classic locale keeps ids free of grouping separators. With asked 5 and failure {9,
    // kDegenerate}, the text reads "coordinate system 5 refers to system 9, which is degenerate
    // (...)".
    s.imbue(std::locale::classic());
    s << "coordinate system " << asked;
    if (failure.system != asked) s << " refers to system " << failure.system << ", which";
    switch (failure.fault) {
        case SystemFault::kNotDefined: s << " is not defined"; break;
        case SystemFault::kOtherKind:
            s << " is a " << failure.card << " system (only CORD2R, CORD2C and CORD2S are applied)";
            break;
        case SystemFault::kDegenerate: s << " is degenerate (A = B, C on the line AB, or a value not finite)"; break;
        case SystemFault::kLoop: s << " is in a loop of reference systems"; break;
        default: break;
    }
    return s.str();
}

}  // namespace bulkdata

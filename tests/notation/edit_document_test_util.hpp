/*
 * Provides one block of edit text, as a compile-time constant, that a test turns into a document
 * by putting brackets around it. The writer test also appends two constraint edits before the
 * closing bracket, reads the whole and checks that what is written reads back equal.
 */
#pragma once
// One edit document holding every edit-input variant but the constraint
// edits, shared by the reader and writer tests (the text between the
// brackets, one edit per line).

namespace edit_document_test {

// Not readable alone, since the outer brackets are left to the test. The lines mix spellings the
// reader must take: lists such as (0 1 2) beside vectors, {:new 0} beside plain indices, keyword
// attributes beside strings. A new edit variant needs its own line here, or the round trip does
// not cover it.
inline constexpr const char* kEveryNonConstraintEdit = R"(
    {:atom {:add "C"}}
    {:atom {:remove {:new 0}}}
    {:atom {:modify [3 {:expect "#c0" :update "#c+"}]}}
    {:bond {:add [0 {:new 0} :double]}}
    {:bond {:remove 2}}
    {:bond {:modify [2 {:expect "1" :update "2"}]}}
    {:dative-bond {:add {:donors [0 1] :acceptor 2 :attrs "1"}}}
    {:dative-bonds {:remove [{:id 4 :donors [1] :acceptor 2 :attrs "1"} {:id 5 :donors () :acceptor 2 :attrs :single}]}}
    {:dative-bond {:modify [0 {:expect "1" :update "2"}]}}
    {:aromatic-system {:add {:atoms (0 1 2) :attrs "[1,1,1]"}}}
    {:aromatic-systems {:remove [{:id 0 :atoms [0 1] :attrs "[1,1]"}]}}
    {:aromatic-system {:modify [{:new 0} {:expect "#c0#u0#s1" :update "#c+#u1#s2"}]}}
    {:multicenter-bond {:add {:atoms [0 1 2] :attrs "[1,1,0]"}}}
    {:multicenter-bonds {:remove [{:id 1 :atoms [0 1 2] :attrs "[1,1,0]"}]}}
    {:multicenter-bond {:modify [1 {:expect "#e2" :update "#e*"}]}}
    {:noncovalent-bond {:add {:atoms [3 1] :attrs "Hbd"}}}
    {:noncovalent-bonds {:remove [{:id 0 :atoms (1 3) :attrs "Ion#I"}]}}
    {:noncovalent-bond {:modify [0 {:expect "Hbd" :update "Ion"}]}}
    {:stereo-atom {:add {:site 1 :ligands [0 [:h 1] [:lp 1] {:new 2}] :attrs :cw}}}
    {:stereo-atoms {:remove [{:id 0 :site 1 :ligands (0 2 3 4) :attrs "Th0"}]}}
    {:stereo-atom {:modify [0 {:expect "Th0" :update "Th1"}]}}
    {:stereo-bond {:add {:site {:new 0} :ligands [0 3] :attrs :e}}}
    {:stereo-bonds {:remove [{:id 1 :site 2 :ligands [0 3] :attrs "Ct1"}]}}
    {:stereo-bond {:modify [1 {:expect "Ct#g*" :update "Ct#g/"}]}}
    {:topology {:remove {:atoms [5 {:new 1}] :bonds [7]}}}
)";

}  // namespace edit_document_test

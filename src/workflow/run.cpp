// The solving run: read the lock, load or start its knowledge, measure, check the matrix,
// plan, type, and on failure start again from where the lock stands, three attempts at most.

#include <algorithm>

#include "knowledge/knowledge.hpp"
#include "workflow/internal.hpp"

namespace tessaro::workflow {

learning::Options explorationOptions(const Options& options) {
  learning::Options o;
  o.Plates = options.Plates;
  o.Min = options.Min;
  o.Max = options.Max;
  o.Settle = options.Settle;
  o.ResetTime = options.ResetTime;
  o.Keep = options.Keep;
  o.DamageBudget = options.DamageBudget;
  o.ResetKey = options.NoResetKey ? 0 : options.ResetKey != 0 ? options.ResetKey : defaultResetKey;
  o.Target = options.Target;
  return o;
}

namespace {

// Marks the solver's failure on a complete matrix: a row must be wrong.
const Error errNoPlan = errorf("m_workflow_kein_plan|kein Plan mit allen Zeilen");
// Marks a plan that was typed and did not end on the target.
const Error errTypingFailed = errorf("m_workflow_folge_daneben|die Folge führte nicht ans Ziel");

Error stuck(const Error& explored) {
  return errorf("m_workflow_steckengeblieben|die Messung ist steckengeblieben: %v", explored);
}

// The error's own text, its key kept, recognised as `sentinel` with isError.
Error markedAs(const Error& err, const Error& sentinel) {
  if (err.phrase()) return Error(err.phrase(), &sentinel);
  return Error(err.message(), sentinel);
}

class solvingRun {
 public:
  solvingRun(const Context& ctx, const Reader& read, const Presser& press, const Options& options, const Logger& log,
             knowledge::Lock& lock, Result& result)
      : ctx_(ctx),
        read_(read),
        options_(options),
        log_(log),
        lock_(lock),
        result_(result),
        cursor_(learning::NewCursor(options.Plates, press, read, options.KeyDelay, log, ctx.clock())),
        learn_(explorationOptions(options)) {
    cursor_.SetSwitchDelay(options.SwitchDelay > Duration::zero() ? options.SwitchDelay : defaultSwitchDelay);
    cursor_.SetWatch(options.Watch);
    // Fixed pauses keep the keys as they always were, too.
    cursor_.SetSeesSelection(static_cast<bool>(options.Watch));
  }

  bool opened() const { return opened_; }
  int refusals() const { return refusals_; }

  Status attempts() {
    for (int attempt = 1;; ++attempt) {
      report(log_, "m_messphase|Anlauf %d: die Platten werden durchgemessen", attempt);
      if (budgetSpent()) return budgetStop();
      auto [outcome, explored] = explore();
      if (outcome.Solved) {
        // Standing on the target is not the same as open: a lock that starts there opens only
        // by a move, so the knowledge is kept.
        report(log_, "m_schon_am_ziel|Schloss steht bereits auf Ziel %d", options_.Target);
        result_.Solved = true;
        result_.Positions = outcome.Positions;
        return {};
      }
      result_.Learned = outcome.Learned;
      if (!outcome.Positions.empty()) result_.Positions = outcome.Positions;
      result_.Missing = lock_.Missing(options_.Plates);

      std::optional<Error> reason;
      if (!explored) reason = stuck(explored.error());
      if (explored && lock_.Complete(options_.Plates)) {
        remeasureSuspects();
        result_.Missing = lock_.Missing(options_.Plates);
      }
      // A budget reached with rows missing ends the run; what was measured is kept for the next pick.
      if (explored && budgetSpent() && !result_.Missing.empty()) return budgetStop();

      bool wrongRows = false;
      if (!reason) {
        auto typed = typeUntilDone(attempt);
        if (typed && *typed) return {};
        if (!typed) {
          reason = typed.error();
          wrongRows = lock_.Complete(options_.Plates) && isError(typed.error(), errNoPlan);
        }
        if (typed && !*typed) return budgetStop();
      }

      if (auto stopped = ctx_.err()) {
        // Past the time limit every further attempt would fail at once, and starting one would
        // throw away what was measured.
        report(log_, "m_aufgegeben|Nach %d Anlauf/Anläufen aufgegeben - %s", attempt, *reason);
        return explored ? fail(*stopped) : explored;
      }
      // The game takes an opened lock off the screen a moment after its last key. A run slower
      // than that, a probe that happened to open the lock or a busy machine, finds no lock where
      // it meant to read one, and the attempt fails on it; the lock is open all the same when one
      // move could have opened it. A chest closed elsewhere in the puzzle is not.
      auto seen = readQuickly(ctx_, read_, options_);
      // A move drags a plate one hole at most.
      if (!seen && !ctx_.done() && allOn(result_.Positions, options_.Target, 1)) {
        result_.Positions = chestOpened(log_, options_);
        result_.Solved = true;
        opened_ = true;
        return {};
      }
      if (attempt >= maxAttempts) {
        report(log_, "m_aufgegeben|Nach %d Anlauf/Anläufen aufgegeben - %s", attempt, *reason);
        return explored;
      }
      if (!seen) return fail(seen.error());
      report(log_,
             "m_anlauf_neu|Anlauf %d gescheitert: %s. Das Gemessene wird verworfen und von hier aus neu gemessen.",
             attempt, *reason);
      // Only a complete matrix without a plan proves a row wrong without saying which; every other
      // failure has already dropped the rows a reading refuted, and the rest still hold.
      if (wrongRows) lock_.Effects.clear();
      lock_.Replay.clear();
      // The refusals stay: each holds where the lock stood, and a move the game refused there
      // would only damage the pick again. One with no other plate on an end proves nothing (the
      // key was lost, or a reading wrong) and would bar the move for good.
      std::erase_if(lock_.Blocked, [&](const knowledge::Blocked& b) { return !learning::Explainable(b, learn_); });
      result_.Positions = seen->Positions();
      lock_.Start = result_.Positions;
    }
  }

 private:
  solver::Model model(const std::vector<int>& start, std::vector<std::vector<int>> matrix, int cursor,
                      std::vector<int> allowed) const {
    return solver::Model{options_.Min, options_.Max, options_.Target, start, std::move(matrix), cursor,
                         std::move(allowed)};
  }

  // The budget counts every refused move of the run, in all its attempts.
  bool budgetSpent() const { return options_.DamageBudget > 0 && refusals_ >= options_.DamageBudget; }

  Status budgetStop() {
    report(log_, "m_budget|Schadensbudget von %d erreicht, hier wird aufgehört", options_.DamageBudget);
    result_.Missing = lock_.Missing(options_.Plates);
    result_.BudgetSpent = true;
    return {};
  }

  learning::Explored explore() {
    learning::Options learn = learn_;
    if (options_.DamageBudget > 0) learn.DamageBudget = std::max(options_.DamageBudget - refusals_, 1);
    auto explored = learning::Explore(ctx_, cursor_, read_, lock_, learn, log_);
    refusals_ += explored.outcome.Blocked;
    return explored;
  }

  // A complete matrix with which the target cannot be reached has a wrong row; measure the
  // suspect rows again, one after the other.
  void remeasureSuspects() {
    for (int round = 0; round < options_.Plates;) {
      const solver::Model m = model(result_.Positions, lock_.PartialMatrix(options_.Plates).matrix, 0, {});
      const auto reachable = solver::Reachable(m, ctx_);
      if (!reachable) {
        // Too large a lock to decide in the memory at hand: plan at once, and let the planning
        // say whether the matrix holds.
        if (!ctx_.done())
          report(log_, "m_workflow_erreichbarkeit|Erreichbarkeit nicht entschieden: %v; es wird gleich gerechnet",
                 reachable.error());
        return;
      }
      if (*reachable) return;
      const auto found = solver::Suspects(m, ctx_);
      if (!found || found->empty()) return;
      const std::vector<int>& suspects = *found;
      const int plate = suspects[static_cast<std::size_t>(round) % suspects.size()];
      report(log_,
             "m_zeile_verdaechtig|Das Ziel ist nicht erreichbar; die Zeile von Platte %d wird neu gemessen "
             "(verdächtig: %v)",
             plate, suspects);
      lock_.DropEffect(plate);
      auto [outcome, explored] = explore();
      if (!outcome.Positions.empty()) result_.Positions = outcome.Positions;
      if (!explored || budgetSpent()) return;
      ++round;
      if (outcome.Solved) return;
    }
  }

  // Plans and types until the lock is open. A plan that went wrong is never typed again as it
  // was: a move refused while typed blind costs the row it relied on, rows a step-by-step
  // reading refuted are gone, and what is missing is measured again before the next plan, which
  // then goes move by move. True when the lock counts as opened, false when the budget ended the
  // run with rows missing.
  tessaro::Result<bool> typeUntilDone(int attempt) {
    bool stepwise = attempt >= maxAttempts;
    for (int round = 0;; ++round) {
      TypingStop stop;
      const auto rowsBefore = lock_.Effects;
      auto typed = solveAndType(attempt, stepwise, stop);
      if (typed || ctx_.done() || round >= options_.Plates) return typed;
      const bool refused = isError(typed.error(), errTypingRefused);
      if (!refused && !isError(typed.error(), errTypingFailed)) return typed;
      stepwise = true;
      if (refused) {
        ++refusals_;
        const std::vector<int>& now = result_.Positions;
        if (now == stop.before) {
          // The lock stands where the plan had it, and the move was refused (or its key lost):
          // the moved plate's row promised a safe move.
          lock_.AddBlocked({stop.move.Plate, stop.move.Dir}, now);
          lock_.DropEffect(stop.move.Plate);
          report(log_,
                 "m_zeile_widerlegt|Die ungeprüfte Zeile von Platte %d sagte %v voraus, gelesen wurde %v - sie wird "
                 "verworfen und neu gemessen",
                 stop.move.Plate, stop.move.State, now);
        }
      }
      if (lock_.Complete(options_.Plates)) {
        // Typed to the wrong place with every row known: a row is wrong somewhere.
        remeasureSuspects();
      } else {
        if (budgetSpent()) return false;
        auto [outcome, explored] = explore();
        if (!outcome.Positions.empty()) result_.Positions = outcome.Positions;
        if (!explored) return fail(stuck(explored.error()));
        if (outcome.Solved) {
          report(log_, "m_schon_am_ziel|Schloss steht bereits auf Ziel %d", options_.Target);
          result_.Solved = true;
          return true;
        }
      }
      result_.Missing = lock_.Missing(options_.Plates);
      if (budgetSpent() && !result_.Missing.empty()) return false;
      // Nothing learned since: the same plan would fail the same way.
      if (!refused && lock_.Effects == rowsBefore) return typed;
    }
  }

  // True when the lock counts as opened; an error holds the attempt's reason for failing.
  tessaro::Result<bool> solveAndType(int attempt, bool stepwise, TypingStop& stop) {
    auto [matrix, allowed] = lock_.PartialMatrix(options_.Plates);
    if (allowed.empty()) return fail(errorf("m_workflow_nichts_gemessen|es ist keine einzige Platte gemessen"));
    if (!result_.Missing.empty())
      report(log_, "m_teilweise|Es fehlen die Platten %v; es wird mit den übrigen gerechnet", result_.Missing);
    auto plan = solver::Solve(model(result_.Positions, matrix, cursor_.Plate(), allowed), ctx_);
    if (!plan) {
      // Rows still missing are no proof that a measured one is wrong.
      if (!result_.Missing.empty())
        return fail(
            errorf("m_workflow_platten_fehlen|mit den gemessenen Platten ist das Ziel nicht erreichbar, es fehlen die "
                   "Platten %v (aus "
                   "%v: %v)",
                   result_.Missing, result_.Positions, plan.error()));
      return fail(
          errorf("m_workflow_zeile_falsch|das Ziel ist mit der gemessenen Matrix nicht erreichbar, eine Zeile muss "
                 "falsch sein (aus "
                 "%v: %w)",
                 result_.Positions, markedAs(plan.error(), errNoPlan)));
    }
    result_.Moves = *plan;
    if (plan->empty()) {
      report(log_, "m_schon_am_ziel|Schloss steht bereits auf Ziel %d", options_.Target);
      result_.Solved = true;
      opened_ = true;
      return true;
    }
    report(log_, "m_loesung|Lösung mit %d Zügen: %s", plan->size(), solver::Sequence(*plan));
    report(log_, "m_tippe_jetzt|Die Lösung wird jetzt eingetippt");

    Executed done;
    if (!allRowsConfirmed(lock_, options_.Plates)) {
      report(log_,
             "m_ungeprueftes_wissen|Nicht jede Zeile ist durch eine Gegenprobe bestätigt; die Folge wird Zug für Zug "
             "mit Nachlesen gespielt.");
      done = executeWithReplanning(ctx_, cursor_, read_, *plan, matrix, lock_, options_, log_);
    } else if (stepwise) {
      if (attempt >= maxAttempts)
        report(log_, "m_letzter_anlauf|Letzter Anlauf: die Folge wird Zug für Zug mit Nachlesen gespielt.");
      done = executeWithReplanning(ctx_, cursor_, read_, *plan, matrix, lock_, options_, log_);
    } else {
      done = executeBlind(ctx_, cursor_, read_, *plan, matrix, options_, log_, &stop);
      if (!done.status && isError(done.status.error(), errTypingRefused)) {
        if (!done.positions.empty()) result_.Positions = done.positions;
        return fail(done.status.error());
      }
      if (!done.status) {
        report(log_,
               "m_blind_daneben|Blind eingetippt hat nicht ans Ziel geführt; jetzt Zug für Zug mit Nachlesen");
        if (auto seen = readQuickly(ctx_, read_, options_)) {
          auto again = solver::Solve(model(seen->Positions(), matrix, cursor_.Plate(), {}), ctx_, replanMemory);
          if (again && !again->empty())
            done = executeWithReplanning(ctx_, cursor_, read_, *again, matrix, lock_, options_, log_);
        }
      }
    }
    if (!done.positions.empty()) result_.Positions = done.positions;
    if (!done.status)
      return fail(errorf("m_workflow_eintippen_daneben|das Eintippen hat nicht ans Ziel geführt: %w",
                         isError(done.status.error(), errCanceled) || ctx_.done()
                             ? done.status.error()
                             : markedAs(done.status.error(), errTypingFailed)));
    result_.Solved = true;
    opened_ = true;
    report(log_, "m_fertig|Fertig: %v", result_.Positions);
    return true;
  }

  const Context& ctx_;
  const Reader& read_;
  const Options& options_;
  const Logger& log_;
  knowledge::Lock& lock_;
  Result& result_;
  learning::Cursor cursor_;
  const learning::Options learn_;
  bool opened_ = false;
  int refusals_ = 0;  // refused moves of the whole run: explorations and typing
};

// Saves the knowledge, or deletes it once the lock is open, on every way out of the run.
class closingStep {
 public:
  closingStep(const Options& options, const Logger& log, const knowledge::Lock& lock)
      : options_(options), log_(log), lock_(lock) {}
  closingStep(const closingStep&) = delete;
  closingStep& operator=(const closingStep&) = delete;
  ~closingStep() {
    if (opened) {
      if (auto st = knowledge::Delete(options_.StoreDir, options_.LockName); !st)
        report(log_, "m_loeschen_fehler|Das Gemessene konnte nicht gelöscht werden: %v", st.error());
      else
        report(log_, "m_offen_geloescht|Das Schloss ist offen; das Gemessene dazu ist gelöscht.");
    } else if (auto st = knowledge::Save(options_.StoreDir, lock_); !st) {
      report(log_, "m_speichern_fehler|Wissen konnte nicht gespeichert werden: %v", st.error());
    }
  }

  bool opened = false;

 private:
  const Options& options_;
  const Logger& log_;
  const knowledge::Lock& lock_;
};

}  // namespace

Ran Run(const Context& ctx, const Reader& read, const Presser& press, const Options& options, const Logger& logger) {
  const Logger log = logger ? logger : Logger([](std::string_view, const Args&) {});
  Result result;
  auto first = read();
  if (!first) return {result, fail(errorf("m_workflow_schloss_ablesen|Schloss ablesen: %w", first.error()))};
  const std::vector<int> positions = first->Positions();
  result.Positions = positions;
  report(log, "m_schloss_gelesen|Schloss gelesen: %v", positions);

  auto loaded = knowledge::Load(options.StoreDir, options.LockName);
  if (!loaded) return {result, fail(errorf("m_workflow_wissen_laden|Wissen laden: %w", loaded.error()))};
  knowledge::Lock lock;
  if (*loaded) {
    lock = std::move(**loaded);
    report(log, "m_wissen_geladen|Wissen zu %q geladen: %d von %d Platten gemessen, %d Schäden bisher", lock.Name,
           options.Plates - static_cast<int>(lock.Missing(options.Plates).size()), options.Plates, lock.Damage);
  } else {
    lock = knowledge::NewLock(options.LockName, positions);
    report(log, "m_neues_schloss|Neues Schloss %q, Startzustand %v", options.LockName, positions);
  }

  Status status;
  {
    closingStep closing(options, log, lock);
    solvingRun run(ctx, read, press, options, log, lock, result);
    status = run.attempts();
    closing.opened = run.opened();
    result.Blocked = run.refusals();
  }
  return {std::move(result), std::move(status)};
}

}  // namespace tessaro::workflow

// The three-step rating dialog: stars, describing tags, an optional comment; then one
// submission. Every text goes in as text.
import { el, icon } from '../../lib/shared/el.js';

const TAGS = {
  low: [['wrong_tools', 'Wrong Tools Used', '🔧'], ['incomplete', 'Incomplete Response', '⚠️'],
    ['slow_response', 'Slow Response', '🐌'], ['confusing', 'Confusing Instructions', '❓'],
    ['error', 'Tool Execution Error', '❌'], ['unclear_instructions', 'Unclear Instructions', '📝']],
  mid: [['mostly_correct', 'Mostly Correct', '👍'], ['needed_clarification', 'Needed Clarification', '💬'],
    ['acceptable_result', 'Acceptable Result', '✓']],
  high: [['perfect_tools', 'Perfect Tool Selection', '✅'], ['fast_response', 'Fast Response', '⚡'],
    ['clear_instructions', 'Clear Instructions', '📋'], ['solved_problem', 'Solved My Problem', '🎯'],
    ['helpful', 'Very Helpful', '💡']],
};
export const tagsFor = (rating) => (rating <= 2 ? TAGS.low : rating === 3 ? TAGS.mid : TAGS.high);
const MAX_COMMENT = 500;
const CLOSE_MS = 300;
const SUCCESS_CLOSE_MS = 1500;

export class FeedbackModal {
  constructor(feedbackService, { logger = console } = {}) {
    this.service = feedbackService;
    this.logger = logger;
    this.modal = null;
    this.reset();
  }

  reset() {
    this.currentStep = 1;
    this.selectedRating = null;
    this.selectedTags = [];
    this.userComment = '';
    this.interactionData = null;
    this.onSubmit = null;
    this.onClose = null;
  }

  show(interactionData, onSubmit, onClose) {
    if (this.modal) this.#remove(this.modal);
    this.reset();
    this.interactionData = interactionData;
    this.onSubmit = onSubmit;
    this.onClose = onClose;
    this.body = el('div', { className: 'feedback-modal-body' });
    this.dots = [1, 2, 3].map((step) => el('div', { className: 'progress-dot', 'data-step': step }));
    const closeButton = el('button', { className: 'feedback-modal-close', 'aria-label': 'Close', type: 'button' },
      icon('fas fa-times'));
    closeButton.addEventListener('click', () => this.close());
    const container = el('div', { className: 'feedback-modal-container' },
      el('div', { className: 'feedback-modal-header' },
        el('h2', { className: 'feedback-modal-title' }, 'Rate This Reply'), closeButton),
      this.body,
      el('div', { className: 'feedback-modal-progress' }, this.dots));
    const overlay = el('div', { className: 'feedback-modal-overlay' }, container);
    // Only a click on the overlay itself: a step's buttons leave the dialog as they are clicked.
    overlay.addEventListener('click', (event) => {
      if (event.target === overlay) this.close();
    });
    this.modal = overlay;
    document.body.append(overlay);
    this.#step(1);
    setTimeout(() => overlay.classList.add('show'), 10);
  }

  close() {
    const modal = this.modal;
    if (!modal) return;
    modal.classList.remove('show');
    this.modal = null;
    setTimeout(() => this.#remove(modal), CLOSE_MS);
    this.onClose?.();
    this.logger.log('[FeedbackModal] Modal closed');
  }

  #remove(modal) { modal.remove(); }

  #step(step) {
    this.currentStep = step;
    this.dots.forEach((dot, i) => {
      dot.classList.toggle('active', i + 1 <= step);
      dot.classList.toggle('current', i + 1 === step);
    });
    if (step === 1) this.#stars();
    else if (step === 2) this.#tags();
    else this.#comment();
  }

  #button(classes, label, iconClass, onClick, iconAfter = false) {
    const button = el('button', { className: `feedback-btn ${classes}`, type: 'button' },
      iconAfter ? null : icon(iconClass), label, iconAfter ? icon(iconClass) : null);
    button.addEventListener('click', onClick);
    return button;
  }

  #stars() {
    const stars = [1, 2, 3, 4, 5].map((n) => el('button', {
      className: 'rating-star', 'data-rating': n, 'aria-label': `${n} stars`, type: 'button',
    }, icon('fas fa-star'), el('span', { className: 'star-label' }, String(n))));
    stars.forEach((star, i) => {
      star.addEventListener('mouseenter', () => stars.forEach((s, k) => s.classList.toggle('hover', k <= i)));
      star.addEventListener('mouseleave', () => stars.forEach((s) => s.classList.remove('hover')));
      star.addEventListener('click', () => {
        this.selectedRating = i + 1;
        this.#step(2);
      });
    });
    this.body.replaceChildren(el('p', { className: 'feedback-question' }, 'How would you rate this response?'),
      el('div', { className: 'rating-stars' }, stars));
  }

  #tags() {
    const grid = el('div', { className: 'feedback-tags' });
    for (const [id, label, emoji] of tagsFor(this.selectedRating)) {
      const tag = el('button', { className: 'feedback-tag', 'data-tag-id': id, type: 'button' },
        el('span', { className: 'tag-icon' }, emoji), el('span', { className: 'tag-label' }, label));
      if (this.selectedTags.includes(id)) tag.classList.add('selected');
      tag.addEventListener('click', () => {
        if (this.selectedTags.includes(id)) this.selectedTags = this.selectedTags.filter((t) => t !== id);
        else this.selectedTags.push(id);
        tag.classList.toggle('selected', this.selectedTags.includes(id));
      });
      grid.append(tag);
    }
    this.body.replaceChildren(
      el('p', { className: 'feedback-question' }, 'What describes this response? (Select all that apply)'), grid,
      el('div', { className: 'feedback-actions' },
        this.#button('feedback-btn-secondary', 'Back', 'fas fa-arrow-left', () => this.#step(1)),
        this.#button('feedback-btn-primary', 'Next', 'fas fa-arrow-right', () => this.#step(3), true)));
  }

  #comment() {
    const area = el('textarea', { className: 'feedback-comment-textarea', placeholder: 'Tell us more about your experience...',
      maxlength: MAX_COMMENT });
    area.value = this.userComment;
    const count = el('span', { className: 'char-count' }, String(area.value.length));
    area.addEventListener('input', () => {
      this.userComment = area.value;
      // The dialog's own counter, never the composer's.
      count.textContent = String(area.value.length);
    });
    const submit = this.#button('feedback-btn-primary feedback-submit-btn', 'Submit Feedback', 'fas fa-paper-plane',
      () => this.#submit(submit));
    this.body.replaceChildren(el('p', { className: 'feedback-question' }, 'Any additional feedback? (Optional)'), area,
      el('div', { className: 'feedback-char-counter' }, count, '/500'),
      el('div', { className: 'feedback-actions' },
        this.#button('feedback-btn-secondary', 'Back', 'fas fa-arrow-left', () => this.#step(2)), submit));
  }

  record() {
    const record = { ...this.interactionData, rating: this.selectedRating, selectedTags: [...this.selectedTags] };
    if (this.userComment) record.userComment = this.userComment;
    else delete record.userComment;
    return record;
  }

  async #submit(button, record = this.record()) {
    const modal = this.modal;
    if (button) {
      button.disabled = true;
      button.replaceChildren(el('div', { className: 'pavin-spinner' }), 'Submitting...');
    }
    try {
      const answer = await this.service.submitFeedback(record);
      this.logger.log('[FeedbackModal] Feedback submitted successfully', answer?.feedbackId);
      if (this.modal !== modal) return;
      this.body.replaceChildren(el('div', { className: 'feedback-success' }, icon('fas fa-check-circle'),
        el('h3', {}, 'Thank you for your feedback!'), el('p', {}, 'Your feedback helps us improve.')));
      this.onSubmit?.(answer);
      setTimeout(() => { if (this.modal === modal) this.close(); }, SUCCESS_CLOSE_MS);
    } catch (error) {
      this.logger.error('[FeedbackModal] Failed to submit feedback:', error);
      if (this.modal !== modal) return;
      // Trying again sends the same record; reloading would lose the conversation.
      const again = this.#button('feedback-btn-primary feedback-retry-btn', 'Try Again', 'fas fa-redo',
        () => this.#submit(null, record));
      this.body.replaceChildren(el('div', { className: 'feedback-error' }, icon('fas fa-exclamation-circle'),
        el('h3', {}, 'Failed to submit feedback'), el('p', { className: 'feedback-error-text' }, error?.message ?? String(error)),
        again));
    }
  }
}

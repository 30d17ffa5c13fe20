// The quiet stand-in for screens whose workspace is not part of this build yet;
// each screen that lands replaces its use here.
import { Card } from '../components';

export function NotInBuild({ title }: { title: string }) {
  return (
    <Card className="px-6 py-10 text-center">
      <h2 className="text-lead font-semibold text-ink-900">{title}</h2>
      <p className="mt-1 text-small text-ink-500">This screen is not part of this build yet.</p>
    </Card>
  );
}
